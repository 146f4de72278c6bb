/*
 * Checks the conversion of UTF-16 text to UTF-8 and the wording of system error messages, with and
 * without a text for the code.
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
    // The expected literal is split before "code" because the hex escape would otherwise swallow
    // the c. The last case is two UTF-16 units that must become one four-byte sequence.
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
    CHECK(!message.empty());
    CHECK(message.back() != '\n' && message.back() != '\r' && message.back() != ' ');
    // Rules out one fixed text for all codes.
    CHECK(message != systemMessage(ERROR_ACCESS_DENIED));
}

void codeWithoutTextIsNamedByNumber()
{
    // Bit 29 marks application-defined codes, for which the system has no text; 0x2000FFFF is
    // 536936447 in decimal.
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
