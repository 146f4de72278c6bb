#pragma once

#include <memory>

class QWidget;

namespace vantrel {

class SystemServices;
class WindowSet;

// The update wizard inside a program that adopts it: the system's services
// and the wizard's windows, created on first use as in the program itself.
//
//   vantrel::UpdateWizard wizard(&mainWindow);
//   connect(updateAction, &QAction::triggered, [&] { wizard.open(); });
class UpdateWizard
{
public:
    // hostWindow is the program's own main window: the wizard's ways out
    // (Cancel, End) show it again. Without one they show the stand-in main
    // screen. Finish ends the whole process, as in the program itself.
    explicit UpdateWizard(QWidget *hostWindow = nullptr);
    ~UpdateWizard();
    UpdateWizard(const UpdateWizard &) = delete;
    UpdateWizard &operator=(const UpdateWizard &) = delete;

    // Opens step 1, as the main screen's Update button does.
    void open();

    WindowSet &windows() { return *m_windows; }

private:
    std::unique_ptr<SystemServices> m_system;
    // Declared after the services, so that the windows go first.
    std::unique_ptr<WindowSet> m_windows;
};

} // namespace vantrel
