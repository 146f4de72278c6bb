#pragma once

#include "elements/form.h"
#include "wizard/frm_update2_layout.h"
#include "wizard/siblings.h"

namespace vantrel {

// Step 2 of the wizard: checks for an active connection while a bar climbs.
// The page keeps no variables of its own; its state is its controls.
class FrmUpdate2 : public Form
{
public:
    FrmUpdate2(FormHost &host, const Siblings &windows);

    static constexpr const FormLayout &layoutTable = layouts::frmUpdate2;

    // The other windows of the program, by name.
    const Siblings &windows() const { return m_windows; }

    // Controls.
    Timer CheckConnect{*this, "CheckConnect"};
    PictureBox Picture2{*this, "Picture2"};
    Label Connectionstatus{*this, "Connectionstatus"};
    Timer UpdateTimer{*this, "UpdateTimer"};
    CommandButton Back{*this, "Back"};
    ProgressBar UpdateStatus{*this, "UpdateStatus"};
    CommandButton Cancel{*this, "Cancel"};
    CommandButton NextButton{*this, "NextButton"};
    PictureBox Picture1{*this, "Picture1"};
    CommandButton CloseUpdate{*this, "CloseUpdate"};
    Image Image1{*this, "Image1"};
    Label Welcometext{*this, "Welcometext"};
    Label Label2{*this, "Label2"};
    Label Label1{*this, "Label1"};
    ControlArray<Line> Line1{*this, "Line1"};
    Label UpdateYes{*this, "UpdateYes"};

    // Handlers.
    void CheckConnect_Timer();
    void UpdateTimer_Timer();
    void Back_Click();
    void Cancel_Click();
    void NextButton_Click();
    void CloseUpdate_Click();

private:
    const Siblings &m_windows;
};

} // namespace vantrel
