#include "wizard/frm_update2.h"

#include "wizard/frm_update.h"
#include "wizard/frm_update3.h"

namespace vantrel {

FrmUpdate2::FrmUpdate2(FormHost &host, const Siblings &windows)
    : Form(host, layoutTable)
    , m_windows(windows)
{
    bind("CheckConnect", "CheckConnect_Timer", &FrmUpdate2::CheckConnect_Timer);
    bind("UpdateTimer", "UpdateTimer_Timer", &FrmUpdate2::UpdateTimer_Timer);
    bind("Back", "Back_Click", &FrmUpdate2::Back_Click);
    bind("Cancel", "Cancel_Click", &FrmUpdate2::Cancel_Click);
    bind("NextButton", "NextButton_Click", &FrmUpdate2::NextButton_Click);
    bind("CloseUpdate", "CloseUpdate_Click", &FrmUpdate2::CloseUpdate_Click);
}

void FrmUpdate2::CheckConnect_Timer()
{
    // Ticks go on while a box is open; one that could open a second box over
    // it is left for after the answer.
    if (host().messageBoxOpen()) {
        return;
    }
    const ConnectionQueryResult query = enumConnections();
    if (query.result != 0) {
        // The query failed; nothing is valid. Ask again on the next tick.
        return;
    }
    if (query.connections != 0) {
        CheckConnect.setEnabled(false);
        return;
    }
    // The check is off before the box opens, so no second check and no
    // second box can come while this one is open.
    CheckConnect.setEnabled(false);
    MsgBox(QStringLiteral("You are Not connected To the net."), vbOKOnly);
    UpdateTimer.setEnabled(false);
    Connectionstatus.setCaption(QStringLiteral("You are not connected to the Net..."));
    UpdateStatus.setValue(0);
    Cancel.setEnabled(false);
    Back.setEnabled(false);
    NextButton.setEnabled(false);
    NextButton.setVisible(false);
    CloseUpdate.setVisible(true);
    UpdateYes.setCaption(QStringLiteral("You are not connected to the Internet please connect to the Internet "
                                        "before attempting to update..."));
}

void FrmUpdate2::UpdateTimer_Timer()
{
    if (UpdateStatus.Value() > 97.0f) {
        UpdateTimer.setEnabled(false);
        NextButton.setEnabled(true);
        Back.setEnabled(true);
        UpdateYes.setVisible(true);
        Connectionstatus.setCaption(QStringLiteral("Connection Establised"));
    }
    // A page armed again in its established state starts from a full bar:
    // its tick completes again but never raises the bar past the top.
    const float raised = UpdateStatus.Value() + 2.0f;
    if (raised <= UpdateStatus.Max()) {
        UpdateStatus.setValue(raised);
    }
}

void FrmUpdate2::Back_Click()
{
    windows().frmUpdate.setVisible(true);
    setVisible(false);
    UpdateStatus.setValue(0);
    Connectionstatus.setCaption(QStringLiteral("Disconnected"));
}

void FrmUpdate2::Cancel_Click()
{
    windows().frmUpdate.setVisible(false);
    setVisible(false);
    windows().frmMenu.setVisible(true);
    UpdateStatus.setValue(0);
    UpdateTimer.setEnabled(false);
}

void FrmUpdate2::NextButton_Click()
{
    UpdateTimer.setEnabled(false);
    UpdateStatus.setValue(0);
    windows().frmUpdate3.setVisible(true);
    setVisible(false);
    windows().frmUpdate3.cmdupdate.setEnabled(true);
}

void FrmUpdate2::CloseUpdate_Click()
{
    windows().frmUpdate.setVisible(false);
    setVisible(false);
    windows().frmUpdate3.setVisible(false);
    UpdateTimer.setEnabled(false);
    UpdateStatus.setValue(0);
    Connectionstatus.setCaption(QStringLiteral("Disconnected"));
    windows().frmMenu.setVisible(true);
}

} // namespace vantrel
