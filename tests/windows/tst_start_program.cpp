#include "check.h"
#include "files.h"

#include "platform/windows/start_program.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <chrono>

using namespace vantrel::test;
using vantrel::win::StartFailure;
using vantrel::win::startMinimized;

namespace {

// A scratch folder whose path has spaces and letters beyond ASCII, removed
// again when the case ends.
struct ScratchFolder
{
    ScratchFolder()
        : base(tempFolder() + L"\\vantrel start test")
        , path(base + L"\\Ünïcode folder with spaces")
    {
        removeTree(base);
        createFolder(base);
        createFolder(path);
    }
    ~ScratchFolder() { removeTree(base); }

    std::wstring base;
    std::wstring path;
};

void installerStartsMinimizedWithoutArgumentsAndWithoutWaiting()
{
    ScratchFolder scratch;
    const std::wstring installer = scratch.path + L"\\Update.exe";
    copyFile(ownFolder() + L"\\Update.exe", installer);

    // The installer waits for "release" before it reports, so a start that
    // waited for it would not return before the installer gives up.
    const auto started = std::chrono::steady_clock::now();
    startMinimized(installer);
    CHECK(std::chrono::steady_clock::now() - started < std::chrono::seconds(10));
    CHECK(!fileExists(scratch.path + L"\\Update.report"));

    copyFile(ownFilePath(), scratch.path + L"\\release");
    CHECK(waitForFile(scratch.path + L"\\Update.report", std::chrono::seconds(60)));
    auto report = readReport(scratch.path + L"\\Update.report");
    CHECK_EQ(report[L"released"], std::wstring(L"1"));
    CHECK_EQ(report[L"arguments"], std::wstring(L"0"));
    CHECK_EQ(report[L"tail"], std::wstring());
    CHECK_EQ(report[L"folder"], scratch.path);
    CHECK_EQ(report[L"useShowWindow"], std::wstring(L"1"));
    CHECK_EQ(report[L"showWindow"], std::to_wstring(SW_SHOWMINIMIZED));

    // The installer may still be ending; its file cannot go before it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fileExists(installer) && !DeleteFileW(installer.c_str()) && std::chrono::steady_clock::now() < deadline) {
        Sleep(50);
    }
}

void missingInstallerIsAStartFailureNamingPathAndReason()
{
    ScratchFolder scratch;
    const std::wstring installer = scratch.path + L"\\Update.exe";
    CHECK_THROWS(startMinimized(installer), StartFailure, {
        CHECK_EQ(caught.errorCode(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        // The path as UTF-8, written out here rather than converted, and the
        // system's own text for the error.
        CHECK_CONTAINS(caught.what(), "\\vantrel start test\\\xc3\x9cn\xc3\xaf"
                                      "code folder with spaces\\Update.exe\"");
        CHECK_CONTAINS(caught.what(), vantrel::win::systemMessage(ERROR_FILE_NOT_FOUND));
    });
}

} // namespace

int main()
{
    return runTests({
        {"installerStartsMinimizedWithoutArgumentsAndWithoutWaiting",
         installerStartsMinimizedWithoutArgumentsAndWithoutWaiting},
        {"missingInstallerIsAStartFailureNamingPathAndReason", missingInstallerIsAStartFailureNamingPathAndReason},
    });
}
