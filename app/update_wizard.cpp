#include "app/update_wizard.h"

#include "app/settings.h"
#include "app/system_services.h"
#include "app/window_set.h"
#include "elements/accessibility.h"
#include "elements/fonts.h"
#include "platform/temporary_files.h"
#include "platform/update_settings.h"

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

UpdateSettings::UpdateSettings()
    : host(builtInUpdateHost())
    , scheme(builtInUpdateScheme())
    , publicKeys(builtInPublicKeys())
{}

namespace {

Services withSettings(Services services, const UpdateSettings &settings)
{
    services.updateHost = settings.host;
    services.updateScheme = settings.scheme;
    services.updatePublicKeys = settings.publicKeys;
    return services;
}

} // namespace

struct UpdateWizard::Private
{
    explicit Private(const UpdateSettings &settings)
        : windows(withSettings(system.services(), settings))
    {}

    SystemServices system;
    // Declared after the services, so that the windows go first.
    WindowSet windows;
};

UpdateWizard::UpdateWizard(QWidget *hostWindow, const UpdateSettings &settings)
{
    if (!applicationSetUp) {
        qWarning("vantrel::UpdateWizard: vantrel::setUpApplication() was not called; the wizard runs without "
                 "its font substitutes, its accessible roles and the removal of a download's temporary file "
                 "when a signal ends the process");
    }
    m_private = std::make_unique<Private>(settings);
    m_private->windows.frmMenu.setHostWindow(hostWindow);
    // A value equal to the built-in one reads as built in: the log cannot
    // tell whether the program set it too, and it makes no difference.
    const UpdateSettings builtIn;
    SettingSources sources;
    if (settings.host != builtIn.host) {
        sources.host = SettingSources::setByProgram();
    }
    if (settings.scheme != builtIn.scheme) {
        sources.scheme = SettingSources::setByProgram();
    }
    if (settings.publicKeys != builtIn.publicKeys) {
        sources.publicKeys = SettingSources::setByProgram();
    }
    logSettingsInForce(m_private->windows.services(), sources);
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
