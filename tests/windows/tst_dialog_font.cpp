#include "check.h"
#include "files.h"

#include "platform/windows/dialog_font.h"

#include <windows.h>

#include <string>
#include <vector>

using namespace vantrel::test;

namespace {

const wchar_t desktopKey[] = L"Control Panel\\Desktop";

// The screen resolution that the signed-in user chose, which the system reads
// as a process starts (Wine at once, Windows at the next sign-in); set for a
// case and put back as it was when the case ends.
class ScreenResolution
{
public:
    ScreenResolution()
    {
        DWORD size = sizeof m_saved;
        m_hadOne = RegGetValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &m_saved, &size)
                   == ERROR_SUCCESS;
    }
    ~ScreenResolution()
    {
        if (m_hadOne) {
            set(m_saved);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels");
        }
    }
    ScreenResolution(const ScreenResolution &) = delete;
    ScreenResolution &operator=(const ScreenResolution &) = delete;

    static void set(DWORD dotsPerInch)
    {
        CHECK_EQ(
            RegSetKeyValueW(HKEY_CURRENT_USER, desktopKey, L"LogPixels", REG_DWORD, &dotsPerInch, sizeof dotsPerInch),
            static_cast<LSTATUS>(ERROR_SUCCESS));
    }

private:
    bool m_hadOne = false;
    DWORD m_saved = 0;
};

// Run as "--report PATH": the dialog font as a program aware of the screen's
// resolution sees it (Qt makes the program so), written to PATH.
int report(const std::wstring &path)
{
    SetProcessDPIAware();
    HDC screen = GetDC(nullptr);
    const int dotsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    const vantrel::win::DialogFont font = vantrel::win::systemDialogFont();
    writeReport(
        path,
        {{L"dpi", std::to_wstring(dotsPerInch)}, {L"face", font.face}, {L"points", std::to_wstring(font.points)}});
    return 0;
}

void dialogFontKeepsItsSizeAtEveryResolution()
{
    ScreenResolution resolution;
    const std::wstring path = tempFolder() + L"\\vantrel-dialog-font.report";
    std::wstring face;
    int checked = 0;
    for (const DWORD dotsPerInch : {96, 120, 144, 192}) {
        ScreenResolution::set(dotsPerInch);
        removeFile(path);
        CHECK_EQ(runAndWait(ownFilePath(), {L"--report", path}, std::chrono::seconds(60)), 0ul);
        auto values = readReport(path);
        removeFile(path);
        if (values[L"dpi"] != std::to_wstring(dotsPerInch)) {
            note("the system did not take " + std::to_string(dotsPerInch) + " dots per inch for a new process");
            continue;
        }
        note(std::to_string(dotsPerInch) + " dots per inch: " + describe(values[L"face"]) + ", "
             + describe(values[L"points"]) + " points");
        CHECK_EQ(values[L"points"], std::wstring(L"8"));
        CHECK(!values[L"face"].empty());
        if (face.empty()) {
            face = values[L"face"];
        }
        CHECK_EQ(values[L"face"], face);
        ++checked;
    }
    CHECK(checked > 0);
}

} // namespace

int main()
{
    const std::vector<std::wstring> arguments = commandLineArguments();
    if (arguments.size() == 2 && arguments[0] == L"--report") {
        return report(arguments[1]);
    }
    return runTests({
        {"dialogFontKeepsItsSizeAtEveryResolution", dialogFontKeepsItsSizeAtEveryResolution},
    });
}
