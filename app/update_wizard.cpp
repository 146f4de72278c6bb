#include "app/update_wizard.h"

#include "app/system_services.h"
#include "app/window_set.h"

namespace vantrel {

UpdateWizard::UpdateWizard(QWidget *hostWindow)
    : m_system(std::make_unique<SystemServices>())
    , m_windows(std::make_unique<WindowSet>(m_system->services()))
{
    m_windows->frmMenu.setHostWindow(hostWindow);
}

UpdateWizard::~UpdateWizard() = default;

void UpdateWizard::open()
{
    // Through the window set, so that a failure meets the same rule as a
    // click on the main screen's button.
    m_windows->runHandler(m_windows->frmMenu, static_cast<Form::Handler>(&FrmMenu::Command1_Click), "Command1_Click");
}

} // namespace vantrel
