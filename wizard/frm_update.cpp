#include "wizard/frm_update.h"

#include "app/window_set.h"
#include "wizard/page_frame.h"

namespace vantrel {

namespace {

// One row per control, in stacking order, back to front.
// clang-format off
constexpr ControlLayout controls[] = {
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

} // namespace

const FormLayout FrmUpdate::layoutTable = page::window("frmUpdate", "Vantrel - Step 1", controls);

FrmUpdate::FrmUpdate(WindowSet &windows)
    : Form(windows, layoutTable)
{
    bind("Cancel", "Cancel_Click", &FrmUpdate::Cancel_Click);
    bind("Next", "Next_Click", &FrmUpdate::Next_Click);
}

void FrmUpdate::Cancel_Click()
{
    setVisible(false);
    windows().frmMenu.setVisible(true);
}

void FrmUpdate::Next_Click()
{
    FrmUpdate2 &frmUpdate2 = windows().frmUpdate2;
    frmUpdate2.setVisible(true);
    setVisible(false);
    frmUpdate2.NextButton.setEnabled(false);
    frmUpdate2.Back.setEnabled(false);
    frmUpdate2.UpdateTimer.setEnabled(true);
    frmUpdate2.CheckConnect.setEnabled(true);
    frmUpdate2.Connectionstatus.setCaption(QStringLiteral("Connecting..."));
}

} // namespace vantrel
