#include "app/menu/frm_menu.h"

#include "app/window_set.h"

namespace vantrel {

namespace {

// The developer's contact entries that end Label2's note.
#define VANTREL_NOTE                                                                                                   \
    "You are very welcome to use this for your programs :o) Just gimme a mail or add me to ure icq or msn"             \
    "              "                                                                                                   \
    "ICQ: 123456789"                                                                                                   \
    "      "                                                                                                           \
    "MSN:  developer@example.com"

// One row per control, in stacking order, back to front.
// clang-format off
constexpr ControlLayout controls[] = {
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

} // namespace

const FormLayout FrmMenu::layoutTable = {
    .name = "frmMenu",
    .caption = "Main screen",
    .clientWidth = 5340,
    .clientHeight = 4005,
    .fixedBorder = false,
    .startUpPosition = StartUpPosition::WindowsDefault,
    .controls = controls,
};

FrmMenu::FrmMenu(WindowSet &windows)
    : Form(windows, layoutTable)
{
    bind("Command1", "Command1_Click", &FrmMenu::Command1_Click);
}

void FrmMenu::setVisible(bool visible)
{
    if (!m_hostWindow) {
        Form::setVisible(visible);
        return;
    }
    if (visible) {
        m_hostWindow->show();
        windows().shownByHandler(*m_hostWindow);
    } else {
        m_hostWindow->hide();
    }
}

bool FrmMenu::isShown() const
{
    return m_hostWindow ? m_hostWindow->isVisible() : Form::isShown();
}

void FrmMenu::Command1_Click()
{
    windows().frmUpdate.setVisible(true);
}

} // namespace vantrel
