// Built as Update.exe for the start test. It waits until the test creates
// "release" beside it, so that the test can tell that the start did not wait
// for it, and then writes "Update.report" beside it: its arguments, its
// working folder and how it was asked to show its window.

#include "files.h"

#include <windows.h>

#include <chrono>
#include <string>

using namespace vantrel::test;

namespace {

std::wstring commandLineTail()
{
    const wchar_t *rest = GetCommandLineW();
    if (*rest == L'"') {
        ++rest;
        while (*rest && *rest != L'"') {
            ++rest;
        }
        if (*rest) {
            ++rest;
        }
    } else {
        while (*rest && *rest != L' ' && *rest != L'\t') {
            ++rest;
        }
    }
    while (*rest == L' ' || *rest == L'\t') {
        ++rest;
    }
    return rest;
}

std::wstring currentFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const std::wstring folder = ownFolder();
    const bool released = waitForFile(folder + L"\\release", std::chrono::seconds(20));
    writeReport(folder + L"\\Update.report",
                {{L"released", released ? L"1" : L"0"},
                 {L"arguments", std::to_wstring(commandLineArguments().size())},
                 {L"tail", commandLineTail()},
                 {L"folder", currentFolder()},
                 {L"useShowWindow", (startup.dwFlags & STARTF_USESHOWWINDOW) ? L"1" : L"0"},
                 {L"showWindow", std::to_wstring(startup.wShowWindow)}});
    return 0;
}
