#pragma once

#include "elements/layout.h"

// The layout of frmMenu (the main screen): one row per control, in
// stacking order, back to front. In a header, so that the compiler checks
// the window's control names against it.

namespace vantrel::layouts {

// The developer's contact entries that end Label2's note.
#define VANTREL_NOTE                                                                                                   \
    "You are very welcome to use this for your programs :o) Just gimme a mail or add me to ure icq or msn"             \
    "              "                                                                                                   \
    "ICQ: 123456789"                                                                                                   \
    "      "                                                                                                           \
    "MSN:  developer@example.com"

// clang-format off
inline constexpr ControlLayout frmMenuControls[] = {
    {.name = "Command1", .kind = ControlKind::CommandButton, .left = 1800, .top = 2160, .width = 1815, .height = 1575,
     .caption = "Update", .tabIndex = 0},
    {.name = "Label2", .kind = ControlKind::Label, .left = 720, .top = 1080, .width = 3855, .height = 855,
     .caption = VANTREL_NOTE, .tabIndex = 2},
    {.name = "Label1", .kind = ControlKind::Label, .left = 600, .top = 480, .width = 3975, .height = 495,
     .caption = "Make this the main form of your program you can call it frmMenu or just renam the code in the update",
     .tabIndex = 1},
};
// clang-format on
#undef VANTREL_NOTE

inline constexpr FormLayout frmMenu = {
    .name = "frmMenu",
    .caption = "Main screen",
    .clientWidth = 5340,
    .clientHeight = 4005,
    .fixedBorder = false,
    .startUpPosition = StartUpPosition::WindowsDefault,
    .controls = frmMenuControls,
    .icon = ":/assets/vantrel.ico",
};
static_assert(containersComeFirst(frmMenu), "a control lies in a picture box that is missing or comes after it");

} // namespace vantrel::layouts
