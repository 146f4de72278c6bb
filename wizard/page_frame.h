#pragma once

#include "elements/layout.h"

// What the three wizard pages share: the window settings, the banner, the
// header, the title, the engraved rule above the button row.

namespace vantrel::page {

// Sizes and positions count 15 units to a pixel, so the client area is 375 by 297 pixels.
inline constexpr int clientWidth = 5625;
inline constexpr int clientHeight = 4455;

// Paths that begin with :/ name Qt resources; the compiler does not check that they exist, so
// renaming an asset means changing its path here too.
inline constexpr Picture bannerPicture{":/assets/banner.bmp", "Product banner"};
inline constexpr Picture headerPicture{":/assets/header.bmp", "Company logo"};
inline constexpr Picture redScreenIcon{":/assets/computer_red.ico", "Computer with a red screen"};
inline constexpr Picture blueScreenIcon{":/assets/computer_blue.ico", "Computer with a blue screen"};
inline constexpr char programIcon[] = ":/assets/vantrel.ico";

// The height repeats clientHeight, so change both together to keep the banner as tall as the
// window.
inline constexpr ControlLayout banner(int tabIndex)
{
    return {.name = "Picture1",
            .kind = ControlKind::PictureBox,
            .left = 0,
            .top = 0,
            .width = 1455,
            .height = 4455,
            .tabIndex = tabIndex,
            .picture = bannerPicture};
}

inline constexpr ControlLayout header()
{
    return {.name = "Image1",
            .kind = ControlKind::Image,
            .left = 1680,
            .top = 120,
            .width = 3660,
            .height = 645,
            .picture = headerPicture};
}

// index matters where a page has more Label1 rows: frmUpdate3 passes 0 beside its segments 1 to 8,
// while frmUpdate, with no other Label1, passes -1.
inline constexpr ControlLayout title(int index, int tabIndex)
{
    return {.name = "Label1",
            .index = index,
            .kind = ControlKind::Label,
            .left = 1680,
            .top = 720,
            .width = 3375,
            .height = 615,
            .caption = "Vantrel",
            .tabIndex = tabIndex,
            .font = FontRole::Title,
            .transparent = true};
}

// The grey line, and one pixel lower the white one, drawn after it.
inline constexpr ControlLayout upperRule()
{
    return {.name = "Line1",
            .index = 1,
            .kind = ControlKind::Line,
            .left = 1560,
            .top = 3840,
            .x2 = 5550,
            .y2 = 3840,
            .lineColor = colorGrey,
            .lineWidth = 1};
}

// Row order, not index, decides the stacking: this line has index 0 but must come after upperRule,
// which has index 1.
inline constexpr ControlLayout lowerRule()
{
    return {.name = "Line1",
            .index = 0,
            .kind = ControlKind::Line,
            .left = 1560,
            .top = 3855,
            .x2 = 5550,
            .y2 = 3855,
            .lineColor = colorWhite,
            .lineWidth = 2};
}

inline constexpr int buttonTop = 3960;
inline constexpr int buttonWidth = 1215;
inline constexpr int buttonHeight = 375;
// Left edges are 1320 apart, which leaves 105 between buttons that are 1215 wide.
inline constexpr int buttonLeft[] = {1560, 2880, 4200};

// place counts from the left, 0 to 2, so place 1 puts the button at 2880. The first flag is
// enabled and the second visible, the reverse of the initializers below; a single false, as for
// cmdFin, gives a button that shows but is disabled.
inline constexpr ControlLayout button(const char *name, int place, const char *caption, int tabIndex,
                                      bool enabled = true, bool visible = true)
{
    // In a constexpr table, a place outside buttonLeft fails to compile.
    return {.name = name,
            .kind = ControlKind::CommandButton,
            .left = buttonLeft[place],
            .top = buttonTop,
            .width = buttonWidth,
            .height = buttonHeight,
            .caption = caption,
            .tabIndex = tabIndex,
            .visible = visible,
            .enabled = enabled};
}

// The span refers to the caller's array without copying it, so the array must live as long as the
// layout, as a namespace-scope constexpr table does.
inline constexpr FormLayout window(const char *name, const char *caption, std::span<const ControlLayout> controls)
{
    return {.name = name,
            .caption = caption,
            .clientWidth = clientWidth,
            .clientHeight = clientHeight,
            .fixedBorder = true,
            .startUpPosition = StartUpPosition::CenterScreen,
            .controls = controls,
            .icon = programIcon};
}

} // namespace vantrel::page
