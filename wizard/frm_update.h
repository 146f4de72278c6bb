#pragma once

#include "elements/form.h"
#include "wizard/frm_update_layout.h"
#include "wizard/siblings.h"

namespace vantrel {

// Step 1 of the wizard: the welcome page.
class FrmUpdate : public Form
{
public:
    FrmUpdate(FormHost &host, const Siblings &windows);

    static constexpr const FormLayout &layoutTable = layouts::frmUpdate;

    // The other windows of the program, by name.
    const Siblings &windows() const { return m_windows; }

    // Controls.
    CommandButton Cancel{*this, "Cancel"};
    CommandButton Next{*this, "Next"};
    PictureBox Picture1{*this, "Picture1"};
    Label Label1{*this, "Label1"};
    Image Image1{*this, "Image1"};
    ControlArray<Line> Line1{*this, "Line1"};
    Label Label2{*this, "Label2"};
    Label Welcometext{*this, "Welcometext"};

    // Handlers.
    void Cancel_Click();
    void Next_Click();

private:
    const Siblings &m_windows;
};

} // namespace vantrel
