#pragma once

#include "elements/layout.h"
#include "wizard/page_frame.h"

// The layout of frmUpdate3 (step 3 of the wizard): one row per control, in
// stacking order, back to front. In a header, so that the compiler checks
// the window's control names against it.

namespace vantrel::layouts {

// Segments sit on one line with gaps of 45 between them, so a changed left or width must be
// carried along the row: index 8 ends at 1680 + 435 = 2115 and index 1 starts at 2160. Index 8 is
// the leftmost, so position does not follow index order.
inline constexpr ControlLayout chaserSegment(int index, int left, int width, int tabIndex)
{
    // Designated initializers must keep the order in which ControlLayout declares its members, or
    // the compiler rejects them.
    return {.name = "Label1",
            .index = index,
            .kind = ControlKind::Label,
            .left = left,
            .top = 2805,
            .width = width,
            .height = 30,
            .tabIndex = tabIndex,
            .backColor = colorBlack};
}

// Every icon is 480 square, which is 32 pixels at the 15 units to a pixel used here. Pass false
// for one that starts hidden, as Image3 and Image4 do.
inline constexpr ControlLayout screenIcon(const char *name, int left, int top, const Picture &picture,
                                          bool visible = true)
{
    return {.name = name,
            .kind = ControlKind::Image,
            .left = left,
            .top = top,
            .width = 480,
            .height = 480,
            .visible = visible,
            .picture = picture};
}

// clang-format off
inline constexpr ControlLayout frmUpdate3Controls[] = {
    {.name = "Timer2", .kind = ControlKind::Timer, .enabled = false, .interval = 1},
    {.name = "Timer1", .kind = ControlKind::Timer, .enabled = false, .interval = 100},
    page::button("cmdFin", 2, "&Finish", 5, false),
    page::button("Cancel", 0, "&Cancel", 4),
    page::button("cmdupdate", 1, "&Update", 2, false),
    {.name = "Picture2", .kind = ControlKind::PictureBox, .left = 1560, .top = 3120, .width = 3975, .height = 255,
     .tabIndex = 0},
    {.name = "Label3", .kind = ControlKind::Label, .container = "Picture2", .left = 0, .top = 0, .width = 3975,
     .height = 255, .caption = "Connected", .tabIndex = 1, .transparent = true, .centred = true},
    {.name = "UpdateStatus", .kind = ControlKind::ProgressBar, .left = 1560, .top = 3480, .width = 3975,
     .height = 255, .tabIndex = 3, .accessibleName = "Download progress"},
    page::banner(6),
    {.name = "Inet1", .kind = ControlKind::Inet},
    screenIcon("Image5", 5160, 2520, page::redScreenIcon),
    screenIcon("Image2", 1560, 2520, page::blueScreenIcon),
    page::title(0, 17),
    screenIcon("Image4", 2280, 1440, page::blueScreenIcon, false),
    chaserSegment(8, 1680, 435, 16),
    chaserSegment(1, 2160, 555, 15),
    chaserSegment(2, 2760, 435, 14),
    chaserSegment(3, 3240, 435, 13),
    chaserSegment(4, 3720, 435, 12),
    chaserSegment(5, 4200, 435, 11),
    chaserSegment(6, 4680, 315, 10),
    chaserSegment(7, 5040, 435, 9),
    screenIcon("Image3", 3120, 1440, page::redScreenIcon, false),
    page::upperRule(),
    page::header(),
    {.name = "Welcometext", .kind = ControlKind::Label, .left = 1680, .top = 1320, .width = 1935, .height = 255,
     .caption = "Please Continue...", .tabIndex = 7, .font = FontRole::Heading, .transparent = true},
    page::lowerRule(),
    {.name = "Label2", .kind = ControlKind::Label, .left = 1680, .top = 1680, .width = 3615, .height = 975,
     .caption = "Please click the \"Update\" button to update If at any time you want to cancel this update please "
                "click the cancel button.",
     .tabIndex = 8, .font = FontRole::Body, .transparent = true},
};
// clang-format on

inline constexpr FormLayout frmUpdate3 = page::window("frmUpdate3", "Vantrel - Step 3", frmUpdate3Controls);
// Label3 names Picture2 as its container, so the Picture2 row has to stay above it; swapping the
// two stops the build here.
static_assert(containersComeFirst(frmUpdate3), "a control lies in a picture box that is missing or comes after it");

} // namespace vantrel::layouts
