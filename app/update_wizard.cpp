#include "app/update_wizard.h"

#include "app/system_services.h"
#include "app/window_set.h"
#include "elements/accessibility.h"
#include "elements/fonts.h"
#include "platform/temporary_files.h"

#include <QtGlobal>

namespace vantrel {

namespace {

bool applicationSetUp = false;

} // namespace

void setUpApplication()
{
    if (applicationSetUp) {
        return;
    }
    applicationSetUp = true;
    installFontSubstitutions();
    installElementAccessibility();
    removeTemporaryFilesAtTermination();
}

struct UpdateWizard::Private
{
    Private()
        : windows(system.services())
    {}

    SystemServices system;
    // Declared after the services, so that the windows go first.
    WindowSet windows;
};

UpdateWizard::UpdateWizard(QWidget *hostWindow)
{
    if (!applicationSetUp) {
        qWarning("vantrel::UpdateWizard: vantrel::setUpApplication() was not called; the wizard runs without "
                 "its font substitutes, its accessible roles and the removal of a download's temporary file "
                 "when a signal ends the process");
    }
    m_private = std::make_unique<Private>();
    m_private->windows.frmMenu.setHostWindow(hostWindow);
}

UpdateWizard::~UpdateWizard() = default;

void UpdateWizard::open()
{
    // Through the window set, so that a failure meets the same rule as a
    // click on the main screen's button.
    WindowSet &windows = m_private->windows;
    windows.runHandler(windows.frmMenu, static_cast<Form::Handler>(&FrmMenu::Command1_Click), "Command1_Click");
}

} // namespace vantrel
