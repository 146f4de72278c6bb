#include "platform/windows/start_program.h"

#include "platform/windows/program_folder.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <shellapi.h>

namespace vantrel::win {

void startMinimized(const std::wstring &fullPath)
{
    // Not CreateProcessW: Windows asks for elevation before it runs a program
    // whose name contains "update" (Update.exe), and only the shell can ask.
    const std::wstring folder = folderOfFile(fullPath);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = fullPath.c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWMINIMIZED;
    if (!ShellExecuteExW(&info)) {
        const DWORD error = GetLastError();
        throw StartFailure("Cannot start \"" + toUtf8(fullPath) + "\": " + systemMessage(error), error);
    }
    if (info.hProcess) {
        CloseHandle(info.hProcess);
    }
}

} // namespace vantrel::win
