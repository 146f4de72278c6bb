#include "wizard/frm_update.h"

#include "wizard/frm_update2.h"

namespace vantrel {

FrmUpdate::FrmUpdate(FormHost &host, const Siblings &windows)
    : Form(host, layoutTable)
    , m_windows(windows)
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
    // Both timers are disabled in step 2's layout, so nothing runs there until this point;
    // UpdateTimer_Timer later enables NextButton and Back again.
    frmUpdate2.UpdateTimer.setEnabled(true);
    frmUpdate2.CheckConnect.setEnabled(true);
    frmUpdate2.Connectionstatus.setCaption(QStringLiteral("Connecting..."));
}

} // namespace vantrel
