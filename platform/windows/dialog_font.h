#pragma once

#include <string>

namespace vantrel::win {

struct DialogFont
{
    std::wstring face;
    int points = 8;
};

// The system's dialog font on the screen: the face that the stock GUI font
// (whose logical face is "MS Shell Dlg") resolves to, and its size in whole
// points, the same at every screen resolution. "MS Shell Dlg 2" and 8 points
// where the system cannot tell.
DialogFont systemDialogFont();

} // namespace vantrel::win
