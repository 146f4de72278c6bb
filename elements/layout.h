#pragma once

#include <QRgb>

#include <span>
#include <string_view>

// Window layouts as data: one constant table per window, turned into controls
// by Form's build loop and read back by the layout tests.

namespace vantrel {

inline constexpr int twipsPerPixel = 15;

constexpr int twipsToPixels(int twips)
{
    return (twips + twipsPerPixel / 2) / twipsPerPixel;
}

enum class ControlKind { CommandButton, Label, Timer, Image, PictureBox, Line, ProgressBar, Inet };

// Labels, images and lines are drawn on their parent's own surface, under
// every windowed control of the same parent.
constexpr bool isGraphical(ControlKind kind)
{
    return kind == ControlKind::Label || kind == ControlKind::Image || kind == ControlKind::Line;
}

constexpr bool isWindowed(ControlKind kind)
{
    return kind == ControlKind::CommandButton || kind == ControlKind::PictureBox || kind == ControlKind::ProgressBar;
}

enum class FontRole { Window, Title, Heading, Body };

enum class StartUpPosition { CenterScreen = 2, WindowsDefault = 3 };

inline constexpr QRgb colorBlack = qRgb(0, 0, 0);
inline constexpr QRgb colorRed = qRgb(255, 0, 0);
inline constexpr QRgb colorGrey = qRgb(128, 128, 128);
inline constexpr QRgb colorWhite = qRgb(255, 255, 255);
// Sentinel for "the toolkit's button-face colour".
inline constexpr QRgb colorButtonFace = 0x00ffffffu;

// A picture among the program's resources, and what it shows as a screen
// reader says it. The name goes with the picture rather than the control, so
// that a picture a handler copies into another image brings its name along.
struct Picture
{
    const char *path = nullptr; // resource path; none for no picture
    const char *name = "";
};

struct ControlLayout
{
    const char *name;
    int index = -1; // element of a control array, or -1
    ControlKind kind;
    const char *container = nullptr; // picture box holding the control, or the window
    int left = 0;                    // twips; a line's first end point
    int top = 0;
    int width = 0;
    int height = 0;
    int x2 = 0; // a line's second end point, in twips
    int y2 = 0;
    const char *caption = "";
    int tabIndex = -1; // -1: takes no place in the tab order
    bool visible = true;
    bool enabled = true;
    FontRole font = FontRole::Window;
    bool transparent = false; // BackStyle 0
    bool centred = false;     // Alignment 2
    QRgb backColor = colorButtonFace;
    Picture picture = {};
    int interval = 0; // timers, milliseconds
    QRgb lineColor = colorBlack;
    int lineWidth = 1; // pixels
    // What a screen reader calls a control that has no caption or picture to
    // be named by, such as a progress bar.
    const char *accessibleName = nullptr;
};

struct FormLayout
{
    const char *name;
    const char *caption;
    int clientWidth; // twips
    int clientHeight;
    bool fixedBorder;
    StartUpPosition startUpPosition;
    std::span<const ControlLayout> controls;
    const char *icon = nullptr; // resource path of the title bar's icon
};

// The row of the control with that name and index (-1 outside an array), or
// -1 when the layout has none. Usable at compile time.
constexpr int rowIn(const FormLayout &layout, std::string_view name, int index)
{
    for (std::size_t row = 0; row < layout.controls.size(); ++row) {
        if (layout.controls[row].index == index && layout.controls[row].name == name) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

// Whether the layout has elements of a control array of that name.
constexpr bool hasArray(const FormLayout &layout, std::string_view name)
{
    for (const ControlLayout &row : layout.controls) {
        if (row.index >= 0 && row.name == name) {
            return true;
        }
    }
    return false;
}

// Whether every control inside a picture box names a box of the same layout
// that comes before it, so that the box exists when the control is made.
constexpr bool containersComeFirst(const FormLayout &layout)
{
    for (std::size_t row = 0; row < layout.controls.size(); ++row) {
        if (const char *container = layout.controls[row].container) {
            const int box = rowIn(layout, container, -1);
            if (box < 0 || static_cast<std::size_t>(box) >= row
                || layout.controls[static_cast<std::size_t>(box)].kind != ControlKind::PictureBox) {
                return false;
            }
        }
    }
    return true;
}

} // namespace vantrel
