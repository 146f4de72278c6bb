/*
 * Checks the two text helpers behind the error messages: toUtf8 against bytes written out by hand,
 * and systemMessage for known codes and for one without a text.
 */
#include "check.h"

#include "platform/windows/text.h"

#include <windows.h>

using namespace vantrel::test;
using vantrel::win::systemMessage;
using vantrel::win::toUtf8;

namespace {

void utf16BecomesUtf8()
{
    // The expected "code" is a literal of its own because a hex escape takes in every hex digit
    // that follows, and its "c" is one.
    const struct
    {
        std::wstring text;
        std::string expected;
    } cases[] = {
        {L"", ""},
        {L"C:\\Update.exe", "C:\\Update.exe"},
        {L"\u00dcn\u00efcode", "\xc3\x9cn\xc3\xaf"
                               "code"},
        {L"\u20ac", "\xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"}, // a surrogate pair
    };
    for (const auto &testCase : cases) {
        CHECK_EQ(toUtf8(testCase.text), testCase.expected);
    }
}

void systemMessageIsOneTrimmedText()
{
    const std::string message = systemMessage(ERROR_FILE_NOT_FOUND);
    note("ERROR_FILE_NOT_FOUND: " + message);
    CHECK(!message.empty());
    // The page puts its own full stop after the reason: "Access denied.." otherwise.
    for (const std::uint32_t code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_DISK_FULL}) {
        const std::string text = systemMessage(code);
        CHECK(text.back() != '\n' && text.back() != '\r' && text.back() != ' ' && text.back() != '.');
    }
    CHECK(message != systemMessage(ERROR_ACCESS_DENIED));
}

void codeWithoutTextIsNamedByNumber()
{
    // 0x2000FFFF is 536,870,912 + 65,535 = 536,936,447. Windows keeps bit 29 for
    // application-defined codes, so the system has no text for it.
    CHECK_EQ(systemMessage(0x2000FFFF), std::string("error 536936447"));
}

} // namespace

int main()
{
    return runTests({
        {"utf16BecomesUtf8", utf16BecomesUtf8},
        {"systemMessageIsOneTrimmedText", systemMessageIsOneTrimmedText},
        {"codeWithoutTextIsNamedByNumber", codeWithoutTextIsNamedByNumber},
    });
}
