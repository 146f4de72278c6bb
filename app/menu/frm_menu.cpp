#include "app/menu/frm_menu.h"

namespace vantrel {

FrmMenu::FrmMenu(FormHost &host, Form &frmUpdate)
    : Form(host, layoutTable)
    , m_frmUpdate(frmUpdate)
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
        host().shownByHandler(*m_hostWindow);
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
    m_frmUpdate.setVisible(true);
}

} // namespace vantrel
