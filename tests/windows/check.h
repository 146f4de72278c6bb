/*
 * Gives test programs their checks and the runner that collects the results. A check macro
 * evaluates its arguments in the calling case, and on failure passes the caller's file and line
 * with a message to fail, which throws CheckFailed. That exception leaves the case and reaches
 * runTests, which records the failure and goes on to the next case. The values in a message are
 * put into words by describe, chosen by overload on their type.
 */
#pragma once

#include <functional>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <string>

// A small test runner for the Windows adapters, which are built without Qt:
// each case is a named function; a failed check throws and fails that case.

namespace vantrel::test {

// A type of its own lets runTests tell a failed check from an unexpected exception. A case that
// catches std::exception around a check would swallow the failure.
struct CheckFailed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Pairs the name shown in the log with the code to run.
struct TestCase
{
    // The pointer is kept without copying the text, so the name must outlive the run, as a string
    // literal does.
    const char *name;
    // Returning normally counts as a pass. An empty function throws std::bad_function_call when
    // called, which is reported as a failure.
    std::function<void()> run;
};

// Runs the cases in order, prints one line for each and a closing
// "N passed, N failed" line, and returns the process exit status.
int runTests(std::initializer_list<TestCase> cases);

// Text is put in quotes so that an empty string or a trailing space shows in the message.
std::string describe(const std::string &value);
// Wide text is converted to UTF-8, as the log is written in bytes.
std::string describe(const std::wstring &value);
// The pointer overloads take string literals too and must not be given null, since they build a
// string from it.
std::string describe(const char *value);
std::string describe(const wchar_t *value);
// Handles other types, which need an operator<< for std::ostream. Numbers print plainly and a bool
// prints as 1 or 0.
template<typename T>
std::string describe(const T &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Prints a line under the running case, for what a reader of the log should
// see, such as what the system under test answered.
void note(const std::string &text);

// The message becomes "file:line: message". Cases may call this directly when a precondition of
// the test is not met.
[[noreturn]] void fail(const char *file, int line, const std::string &message);

} // namespace vantrel::test

// A macro, so that __FILE__ and __LINE__ name the caller and the condition's text can be quoted.
// The do-while form makes it one statement that is safe to use in an unbraced if.
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            ::vantrel::test::fail(__FILE__, __LINE__, "CHECK(" #condition ")");                                        \
        }                                                                                                              \
    } while (false)

// Both arguments are evaluated once and bound to references, so a call with side effects runs once
// and a temporary lives until the message is built. A status of 3 checked against 0ul reads
// "status is 3, expected 0". Two character pointers would compare by address, so at least one side
// of a text comparison should be a std::string or std::wstring.
#define CHECK_EQ(actual, expected)                                                                                     \
    do {                                                                                                               \
        const auto &actualValue_ = (actual);                                                                           \
        const auto &expectedValue_ = (expected);                                                                       \
        if (!(actualValue_ == expectedValue_)) {                                                                       \
            ::vantrel::test::fail(__FILE__, __LINE__,                                                                  \
                                  #actual " is " + ::vantrel::test::describe(actualValue_) + ", expected "             \
                                      + ::vantrel::test::describe(expectedValue_));                                    \
        }                                                                                                              \
    } while (false)

// Works on narrow text, through std::string_view, and an empty part is found in any text. The
// copies to std::string select the quoting overload of describe.
#define CHECK_CONTAINS(text, part)                                                                                     \
    do {                                                                                                               \
        const auto &textValue_ = (text);                                                                               \
        const auto &partValue_ = (part);                                                                               \
        if (std::string_view(textValue_).find(partValue_) == std::string_view::npos) {                                 \
            ::vantrel::test::fail(__FILE__, __LINE__,                                                                  \
                                  #text " is " + ::vantrel::test::describe(std::string(textValue_))                    \
                                      + ", which does not contain "                                                    \
                                      + ::vantrel::test::describe(std::string(partValue_)));                           \
        }                                                                                                              \
    } while (false)

// Checks that the statement throws the exception type and hands the caught
// exception to the following block as `caught`.
#define CHECK_THROWS(statement, Exception, ...)                                                                        \
    do {                                                                                                               \
        bool thrown_ = false;                                                                                          \
        try {                                                                                                          \
            statement;                                                                                                 \
        } catch (const Exception &caught) {                                                                            \
            thrown_ = true;                                                                                            \
            __VA_ARGS__                                                                                                \
        }                                                                                                              \
        if (!thrown_) {                                                                                                \
            ::vantrel::test::fail(__FILE__, __LINE__, #statement " did not throw " #Exception);                        \
        }                                                                                                              \
    } while (false)
