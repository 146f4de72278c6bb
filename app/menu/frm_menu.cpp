/*
 * Shows the main screen, or the host window in its place, and opens the update wizard from its
 * button.
 */
#include "app/menu/frm_menu.h"

#include "wizard/frm_update.h"

namespace vantrel {

FrmMenu::FrmMenu(FormHost &host, const Siblings &windows)
    : Form(host, layoutTable)
    , m_windows(windows)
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
    windows().frmUpdate.setVisible(true);
}

} // namespace vantrel
