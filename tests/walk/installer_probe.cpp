// Stands in for Update.exe in the walk: writes "installer-started.txt"
// beside itself with its own path, its argument count, its working folder
// and how it was asked to show its window, then ends.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A zero return from the system gives an empty string, since the length, which excludes the
// terminating null, sets the size.
std::wstring ownPath()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
    return std::wstring(buffer, length);
}

std::wstring currentFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

std::string utf8(const std::wstring &text)
{
    // The first call measures and the second fills. The explicit length keeps a terminating null
    // out of the count, and empty text gives 0 bytes and an empty result.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), bytes, nullptr, nullptr);
    return result;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    int arguments = 0;
    // The argument array is one block to be released with LocalFree; just the count is kept.
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &arguments));

    const std::wstring self = ownPath();
    // Adding 1 keeps the backslash. Without one, npos + 1 wraps to 0 and the report goes to the
    // working folder.
    const std::wstring report = self.substr(0, self.find_last_of(L'\\') + 1) + L"installer-started.txt";
    // The count includes the program name, so two entries are written as "arguments=1".
    const std::string record = "path=" + utf8(self) + "\narguments=" + std::to_string(arguments - 1)
                               + "\nfolder=" + utf8(currentFolder())
                               + "\nuseShowWindow=" + ((startup.dwFlags & STARTF_USESHOWWINDOW) ? "1" : "0")
                               + "\nshowWindow=" + std::to_string(startup.wShowWindow) + "\n";
    FILE *file = _wfopen(report.c_str(), L"wb");
    if (!file) {
        return 1;
    }
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
    return 0;
}
