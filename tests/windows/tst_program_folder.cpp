/*
 * Checks how the program finds its own path and folder, both by direct calls and from copies run
 * elsewhere. For the latter, folderReportedFrom copies this executable into a folder and starts it
 * there; the copy's main takes the --write-program-folder branch and writes a report instead of
 * running the cases. The parent then compares the reported folder with the one it chose. The
 * drive-root case relies on main having set driveRoot before runTests starts.
 */
#include "check.h"
#include "files.h"

#include "platform/windows/program_folder.h"

#include <windows.h>

#include <string>
#include <vector>

// Besides the cases, this program answers "--write-program-folder FILE" by
// writing programFolder() into FILE: the tests run copies of it from other
// folders. "--drive-root Y:" names a drive whose root the tests may use.

using namespace vantrel::test;
using vantrel::win::folderOfFile;
using vantrel::win::programFilePath;

namespace {

std::wstring driveRoot; // "Y:\", from --drive-root

// The folder must not be empty, as its last character is read.
std::wstring folderReportedFrom(const std::wstring &folder)
{
    // "Y:\" gives "Y:\tst_program_folder.exe", without a doubled backslash.
    const std::wstring copy = folder + (folder.back() == L'\\' ? L"" : L"\\") + L"tst_program_folder.exe";
    const std::wstring report = tempFolder() + L"\\vantrel-program-folder.report";
    copyFile(ownFilePath(), copy);
    // A report left by an earlier run must not pass for this one's answer.
    removeFile(report);
    const unsigned long status = runAndWait(copy, {L"--write-program-folder", report}, std::chrono::seconds(60));
    // Removed ahead of the check, which throws on failure and would leave the copy behind.
    removeFile(copy);
    CHECK_EQ(status, 0ul);
    const std::wstring reported = readReport(report)[L"folder"];
    removeFile(report);
    return reported;
}

void folderOfFileKeepsTheBackslashOnlyAtADriveRoot()
{
    // A drive root keeps its backslash because "C:" alone means the current folder on that drive.
    // A bare file name has no folder and gives an empty string.
    const struct
    {
        const wchar_t *file;
        const wchar_t *expected;
    } cases[] = {
        {L"C:\\Program Files\\Vantrel\\vantrel.exe", L"C:\\Program Files\\Vantrel"},
        {L"C:\\vantrel.exe", L"C:\\"},
        {L"Y:\\Update.exe", L"Y:\\"},
        {L"\\\\server\\share\\vantrel.exe", L"\\\\server\\share"},
        {L"\\\\?\\C:\\vantrel.exe", L"\\\\?\\C:\\"},
        {L"\\\\?\\C:\\Deep\\Folder\\vantrel.exe", L"\\\\?\\C:\\Deep\\Folder"},
        {L"C:\\Ünïcode folder with spaces\\vantrel.exe", L"C:\\Ünïcode folder with spaces"},
        {L"vantrel.exe", L""},
    };
    for (const auto &testCase : cases) {
        CHECK_EQ(folderOfFile(testCase.file), std::wstring(testCase.expected));
    }
}

void programFilePathGrowsItsBufferUntilThePathFits()
{
    // Wine cannot start a program from a path longer than MAX_PATH, so the
    // growth is shown with buffers smaller than this program's own path.
    const std::wstring full = programFilePath(32768);
    // The size test comes first so that the subtraction cannot wrap below zero. This path is the
    // reference for the small buffers below.
    CHECK(full.size() > 4 && full.substr(full.size() - 4) == L".exe");
    // Around the path's own length is where an off-by-one would cut it.
    const std::size_t capacities[] = {0, 1, 2, full.size() - 1, full.size(), full.size() + 1};
    for (const std::size_t capacity : capacities) {
        CHECK_EQ(programFilePath(capacity), full);
    }
}

void programInAFolderWithSpacesAndLettersBeyondAscii()
{
    const std::wstring base = tempFolder() + L"\\vantrel folder test";
    const std::wstring folder = base + L"\\Ünïcode folder with spaces";
    // Clears what an interrupted run may have left.
    removeTree(base);
    createFolder(base);
    createFolder(folder);
    const std::wstring reported = folderReportedFrom(folder);
    // Cleanup comes before the check, so a wrong answer still leaves no folder behind.
    removeTree(base);
    CHECK_EQ(reported, folder);
}

void programAtADriveRootKeepsTheBackslash()
{
    // A missing drive fails the case rather than passing it untested.
    if (driveRoot.empty()) {
        fail(__FILE__, __LINE__, "no drive root given; run with --drive-root Y: and Y: mapped to a scratch folder");
    }
    CHECK_EQ(folderReportedFrom(driveRoot), driveRoot);
}

int writeProgramFolder(const std::wstring &reportPath)
{
    writeReport(reportPath, {{L"folder", vantrel::win::programFolder()}});
    return 0;
}

} // namespace

int main()
{
    const std::vector<std::wstring> arguments = commandLineArguments();
    // Stopping one short of the end means an option always has a value after it.
    for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] == L"--write-program-folder") {
            return writeProgramFolder(arguments[index + 1]);
        }
        if (arguments[index] == L"--drive-root") {
            driveRoot = arguments[index + 1];
            // "Y:" becomes "Y:\", the form the reported folder is compared with.
            if (!driveRoot.empty() && driveRoot.back() != L'\\') {
                driveRoot += L'\\';
            }
        }
    }
    return runTests({
        {"folderOfFileKeepsTheBackslashOnlyAtADriveRoot", folderOfFileKeepsTheBackslashOnlyAtADriveRoot},
        {"programFilePathGrowsItsBufferUntilThePathFits", programFilePathGrowsItsBufferUntilThePathFits},
        {"programInAFolderWithSpacesAndLettersBeyondAscii", programInAFolderWithSpacesAndLettersBeyondAscii},
        {"programAtADriveRootKeepsTheBackslash", programAtADriveRootKeepsTheBackslash},
    });
}
