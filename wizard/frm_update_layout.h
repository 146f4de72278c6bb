#pragma once

#include "elements/layout.h"
#include "wizard/page_frame.h"

// The layout of frmUpdate (step 1 of the wizard): one row per control, in
// stacking order, back to front. In a header, so that the compiler checks
// the window's control names against it.

namespace vantrel::layouts {

// clang-format off
inline constexpr ControlLayout frmUpdateControls[] = {
    page::button("Cancel", 1, "&Cancel", 4),
    page::button("Next", 2, "&Next", 3),
    page::banner(0),
    page::title(-1, 5),
    page::header(),
    page::upperRule(),
    {.name = "Label2", .kind = ControlKind::Label, .left = 1680, .top = 2160, .width = 3615, .height = 975,
     .caption = "Put some information of the process here to let the user get an understanding of what to do tell "
                "him/her what to do next i.e click the Next button",
     .tabIndex = 2, .font = FontRole::Body, .transparent = true},
    {.name = "Welcometext", .kind = ControlKind::Label, .left = 1680, .top = 1560, .width = 975, .height = 255,
     .caption = "Welcome!", .tabIndex = 1, .font = FontRole::Heading, .transparent = true},
    page::lowerRule(),
};
// clang-format on

inline constexpr FormLayout frmUpdate = page::window("frmUpdate", "Vantrel - Step 1", frmUpdateControls);
static_assert(containersComeFirst(frmUpdate), "a control lies in a picture box that is missing or comes after it");

} // namespace vantrel::layouts
