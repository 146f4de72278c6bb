#pragma once

#include "app/form.h"
#include "app/menu/frm_menu.h"
#include "platform/failure.h"
#include "platform/inet.h"
#include "platform/ports.h"

#include "vantrel/config.h"
#include "wizard/frm_update.h"
#include "wizard/frm_update2.h"
#include "wizard/frm_update3.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

namespace vantrel {

// The platform services that handlers call; owned by whoever creates the
// window set (main, a host program, a test).
struct Services
{
    MessageBoxes *messageBoxes = nullptr;
    ProgramStarter *programs = nullptr;
    ProcessControl *process = nullptr;
    ProgramFolder *programFolder = nullptr;
    ConnectionQuery *connections = nullptr;
    InetSettings inet;
    // Host (or host:port) of the download server.
    QString updateHost = QString::fromLatin1(config::updateHost);
    // "http" or "https".
    QString updateScheme = QString::fromLatin1(config::updateScheme);
    // The minisign public key that update.zip must be signed with, or empty
    // when the package is taken without a signature.
    QString updatePublicKey = QString::fromLatin1(config::updatePublicKey);
};

// The four windows of the program, each existing at most once, and the one
// place where a handler's failure becomes the error box and the end of the
// process. Destroying the set and making a new one resets everything.
class WindowSet : public QObject
{
    Q_OBJECT

public:
    explicit WindowSet(const Services &services);
    ~WindowSet() override;

    const Services &services() const { return m_services; }

    // Start-up: shows the main screen.
    void start();

    // Runs a bound handler to its end. A failure that escapes it shows the
    // error box and ends the process; after that no handler runs any more.
    void runHandler(Form &form, Form::Handler handler, const char *name);
    int handlerDepth() const { return m_depth; }
    // Shows a message box through the platform and waits for its answer.
    BoxAnswer MsgBox(const QString &prompt, BoxButtons buttons, BoxIcon icon, const QString &title);
    // Whether a handler waits for the answer to a message box.
    bool messageBoxOpen() const { return m_openBoxes > 0; }
    bool ended() const { return m_ended; }
    int exitStatus() const { return m_exitStatus; }

    std::array<Form *, 4> forms();

    // A window that a handler showed, or asked to show while it was on the
    // screen already. The last one of a handler ends active when the
    // handler is done, whatever the handler hid after it.
    void shownByHandler(QWidget &window);

    // Called when the user closed a window with its close box.
    void closedByUser(Form &form);
    // Keeps a discarded window alive until no handler is running, so that a
    // handler waiting inside it (a message box, a transfer) never touches
    // freed controls.
    void disposeWhenIdle(std::unique_ptr<QObject> window);

Q_SIGNALS:
    // The user closed the last window that was on the screen.
    void lastWindowClosed();

private:
    void fail(const QString &what);
    void disposeIfIdle();
    void activateLastShown();

    Services m_services;
    std::vector<std::unique_ptr<QObject>> m_discarded;
    QPointer<QWidget> m_lastShown;
    int m_depth = 0;
    int m_openBoxes = 0;
    bool m_ended = false;
    int m_exitStatus = 0;

public:
    FrmMenu frmMenu;
    FrmUpdate frmUpdate;
    FrmUpdate2 frmUpdate2;
    FrmUpdate3 frmUpdate3;
};

} // namespace vantrel
