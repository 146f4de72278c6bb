#pragma once

#include <memory>

class QWidget;

namespace vantrel {

// Sets what the wizard needs of the whole process: the design's fonts are
// mapped to the look-alikes a machine without them has, screen readers learn
// the roles of the wizard's pictures, boxes and lines, and a download's
// temporary file is removed when a termination signal (SIGTERM, SIGINT,
// SIGHUP, each only where no handler of the program's own is set) or the
// session's end stops the process. Call it once, after the QApplication is
// made and before the first UpdateWizard; calling it again changes nothing.
// Nothing else in the library touches process-wide settings.
void setUpApplication();

// The update wizard inside a program that adopts it: the system's services
// and the wizard's windows, created on first use as in the program itself.
//
//   int main(int argc, char *argv[])
//   {
//       QApplication application(argc, argv);
//       vantrel::setUpApplication();
//       ...
//   }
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

private:
    struct Private;
    std::unique_ptr<Private> m_private;
};

} // namespace vantrel
