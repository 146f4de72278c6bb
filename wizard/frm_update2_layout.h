#pragma once

#include "elements/layout.h"
#include "wizard/page_frame.h"

// The layout of frmUpdate2 (step 2 of the wizard): one row per control, in
// stacking order, back to front. In a header, so that the compiler checks
// the window's control names against it.

namespace vantrel::layouts {

// clang-format off
inline constexpr ControlLayout frmUpdate2Controls[] = {
    {.name = "CheckConnect", .kind = ControlKind::Timer, .enabled = false, .interval = 1},
    {.name = "Picture2", .kind = ControlKind::PictureBox, .left = 1560, .top = 2520, .width = 3975, .height = 255,
     .tabIndex = 8},
    {.name = "Connectionstatus", .kind = ControlKind::Label, .container = "Picture2", .left = 0, .top = 0,
     .width = 3975, .height = 255, .caption = "Connected", .tabIndex = 9, .transparent = true, .centred = true},
    {.name = "UpdateTimer", .kind = ControlKind::Timer, .enabled = false, .interval = 1},
    page::button("Back", 1, "&Back", 7, false),
    {.name = "UpdateStatus", .kind = ControlKind::ProgressBar, .left = 1560, .top = 2880, .width = 3975,
     .height = 255, .tabIndex = 6, .accessibleName = "Connection check progress"},
    page::button("Cancel", 0, "&Cancel", 2),
    page::button("NextButton", 2, "&Next", 1, false),
    page::banner(0),
    page::button("CloseUpdate", 2, "&End", 11, true, false),
    page::header(),
    {.name = "Welcometext", .kind = ControlKind::Label, .left = 1680, .top = 1320, .width = 1455, .height = 255,
     .caption = "Please Wait...", .tabIndex = 5, .font = FontRole::Heading, .transparent = true},
    {.name = "Label2", .kind = ControlKind::Label, .left = 1680, .top = 1680, .width = 3615, .height = 735,
     .caption = "Please wait while we connect to this company who made thos program to check for an update...",
     .tabIndex = 4, .font = FontRole::Body, .transparent = true},
    page::title(-1, 3),
    page::upperRule(),
    page::lowerRule(),
    {.name = "UpdateYes", .kind = ControlKind::Label, .left = 1560, .top = 3360, .width = 3975, .height = 255,
     .caption = "There is a update avalible, please click next...", .tabIndex = 10, .visible = false,
     .font = FontRole::Body, .transparent = true},
};
// clang-format on

inline constexpr FormLayout frmUpdate2 = page::window("frmUpdate2", "Vantrel - Step 2", frmUpdate2Controls);
// Connectionstatus names Picture2 as its container, and Picture2's row stands before it. Moving
// the label's row above Picture2, or misspelling the container's name, stops the build here, so
// keep a picture box ahead of the controls inside it when reordering rows.
static_assert(containersComeFirst(frmUpdate2), "a control lies in a picture box that is missing or comes after it");

} // namespace vantrel::layouts
