/*
 * Checks that ensureTrailingSeparator, given a backslash, leaves a folder that already ends in one
 * unchanged and otherwise appends exactly one, using a table of folders and expected results.
 */
#include "check.h"

#include "platform/separator_rule.h"

#include <string>

using namespace vantrel::test;

namespace {

void windowsFoldersGetOneTrailingBackslash()
{
    const struct
    {
        const wchar_t *folder;
        const wchar_t *expected;
    } cases[] = {
        {L"C:\\Program Files", L"C:\\Program Files\\"},
        {L"C:\\", L"C:\\"},
        {L"", L"\\"},
        {L"C:/x/", L"C:/x/\\"}, // only the backslash counts as a separator
        {L"\\\\server\\share", L"\\\\server\\share\\"},
        {L"C:\\Ünïcode folder with spaces", L"C:\\Ünïcode folder with spaces\\"},
    };
    for (const auto &testCase : cases) {
        // Both sides are std::wstring, so characters are compared, not pointers.
        CHECK_EQ(vantrel::ensureTrailingSeparator(std::wstring(testCase.folder), L'\\'),
                 std::wstring(testCase.expected));
    }
}

} // namespace

int main()
{
    return runTests({
        {"windowsFoldersGetOneTrailingBackslash", windowsFoldersGetOneTrailingBackslash},
    });
}
