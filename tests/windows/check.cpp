/*
 * Runs test cases one after another and turns exceptions into results: a normal return is a pass,
 * a CheckFailed or another std::exception is a failure, and the next case still runs. The describe
 * overloads and fail build the texts that these lines show.
 */
#include "check.h"

#include "platform/windows/text.h"

#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <io.h>

namespace vantrel::test {

int runTests(std::initializer_list<TestCase> cases)
{
    // Binary mode: the lines go to a Unix pipe under Wine, without "\r".
    _setmode(_fileno(stdout), _O_BINARY);
    int passed = 0;
    int failed = 0;
    for (const TestCase &testCase : cases) {
        // CheckFailed must be caught first, because it is itself a std::exception.
        try {
            testCase.run();
            std::printf("PASS   %s\n", testCase.name);
            ++passed;
        } catch (const CheckFailed &failure) {
            std::printf("FAIL   %s\n       %s\n", testCase.name, failure.what());
            ++failed;
        } catch (const std::exception &unexpected) {
            std::printf("FAIL   %s\n       unexpected exception: %s\n", testCase.name, unexpected.what());
            ++failed;
        }
        // Flushing after each case keeps finished results in the log if a later case ends the
        // process.
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

std::string describe(const std::string &value)
{
    return '"' + value + '"';
}

std::string describe(const std::wstring &value)
{
    // The L prefix tells wide text from narrow in a message.
    return "L\"" + win::toUtf8(value) + '"';
}

std::string describe(const char *value)
{
    return describe(std::string(value));
}

std::string describe(const wchar_t *value)
{
    return describe(std::wstring(value));
}

void note(const std::string &text)
{
    std::printf("       %s\n", text.c_str());
}

void fail(const char *file, int line, const std::string &message)
{
    throw CheckFailed(std::string(file) + ":" + std::to_string(line) + ": " + message);
}

} // namespace vantrel::test
