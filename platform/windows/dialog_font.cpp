#include "platform/windows/dialog_font.h"

#include <windows.h>

namespace vantrel::win {

DialogFont systemDialogFont()
{
    DialogFont dialog{L"MS Shell Dlg 2", 8};
    LOGFONTW logFont = {};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(logFont), &logFont) != sizeof(logFont)) {
        return dialog;
    }
    HDC screen = GetDC(nullptr);
    if (!screen) {
        return dialog;
    }
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    // The stock font's pixel height is its size at 96 dots per inch scaled to
    // the screen and rounded, so it comes out a fraction above its size in
    // points (8.5 points at 144 dots per inch); rounding that up would make
    // the dialog font grow with the resolution.
    if (logFont.lfHeight < 0 && dpi > 0) {
        dialog.points = static_cast<int>(-logFont.lfHeight * 72 / dpi);
    }
    if (HFONT font = CreateFontIndirectW(&logFont)) {
        const HGDIOBJ previous = SelectObject(screen, font);
        wchar_t name[LF_FACESIZE] = {};
        if (GetTextFaceW(screen, LF_FACESIZE, name) > 0) {
            dialog.face = name;
        }
        SelectObject(screen, previous);
        DeleteObject(font);
    }
    ReleaseDC(nullptr, screen);
    return dialog;
}

} // namespace vantrel::win
