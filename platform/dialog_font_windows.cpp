#include "platform/dialog_font.h"

#include <QStringList>

#include <windows.h>

namespace vantrel {

QFont dialogFont()
{
    // The stock GUI font names the logical face "MS Shell Dlg"; the face a
    // device context selects for it is the one the system really draws with.
    QString face = QStringLiteral("MS Shell Dlg 2");
    int points = 8;
    LOGFONTW logFont = {};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(logFont), &logFont) == sizeof(logFont)) {
        if (HDC screen = GetDC(nullptr)) {
            const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
            if (logFont.lfHeight < 0 && dpi > 0) {
                points = MulDiv(-logFont.lfHeight, 72, dpi);
            }
            if (HFONT font = CreateFontIndirectW(&logFont)) {
                const HGDIOBJ previous = SelectObject(screen, font);
                wchar_t name[LF_FACESIZE] = {};
                if (GetTextFaceW(screen, LF_FACESIZE, name) > 0) {
                    face = QString::fromWCharArray(name);
                }
                SelectObject(screen, previous);
                DeleteObject(font);
            }
            ReleaseDC(nullptr, screen);
        }
    }
    QFont font(face);
    // Where the face cannot be drawn (Qt's offscreen platform reads only the
    // fonts of its own folder), one of Arial's metrics stands in.
    font.setFamilies({face, QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial")});
    font.setPointSize(points);
    font.setWeight(QFont::Normal);
    return font;
}

} // namespace vantrel
