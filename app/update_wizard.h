#pragma once

#include <QString>
#include <QStringList>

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

// Where the wizard fetches the package, and the keys it must be signed with.
// A new UpdateSettings holds the values Vantrel was built with
// (VANTREL_UPDATE_HOST, VANTREL_UPDATE_SCHEME, VANTREL_UPDATE_PUBLIC_KEY);
// set those that your program decides:
//
//   vantrel::UpdateSettings settings;
//   settings.host = QStringLiteral("updates.example.com");
//   vantrel::UpdateWizard wizard(&mainWindow, settings);
//
// The wizard checks them when the user clicks Update on step 3, before any
// request: a value it cannot use ends the step in "Update Failed", saying
// which one and why.
struct UpdateSettings
{
    UpdateSettings();

    // The download server, host or host:port (an IPv6 address in brackets):
    // the wizard fetches <scheme>://<host>/update.zip.
    QString host;
    // "http" or "https"; https checks the server's certificate against the
    // system's trusted authorities.
    QString scheme;
    // minisign public keys, each the second line of a minisign.pub: update.zip
    // must carry a signature by one of them (update.zip.minisig beside it on
    // the server). None: packages are taken without a signature.
    QStringList publicKeys;
};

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
    // settings say where step 3 fetches the package from.
    explicit UpdateWizard(QWidget *hostWindow = nullptr, const UpdateSettings &settings = {});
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
