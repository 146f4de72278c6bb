// Stands in for the installer where no shell script can (Windows): records
// how it was started in "started.txt" beside itself, one line each: its
// argument count, its working folder, its own path, whether it was told how
// to show its window (1 or 0), and that show command (SW_SHOWMINIMIZED is 2).

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring &text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(std::size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), bytes, nullptr, nullptr);
    return result;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    wchar_t self[MAX_PATH + 1];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    wchar_t folder[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, folder);
    int arguments = 0;
    LocalFree(CommandLineToArgvW(GetCommandLineW(), &arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);

    const std::wstring path(self, selfLength);
    const std::wstring report = path.substr(0, path.find_last_of(L'\\') + 1) + L"started.txt";
    const std::string record = std::to_string(arguments - 1) + "\n" + utf8(folder) + "\n" + utf8(path) + "\n"
                               + ((startup.dwFlags & STARTF_USESHOWWINDOW) ? "1" : "0") + "\n"
                               + std::to_string(startup.wShowWindow) + "\n";
    FILE *file = _wfopen(report.c_str(), L"wb");
    if (!file) {
        return 1;
    }
    std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
    return 0;
}
