#pragma once

#include "app/menu/frm_menu.h"
#include "elements/form.h"
#include "elements/services.h"
#include "platform/failure.h"
#include "wizard/frm_update.h"
#include "wizard/frm_update2.h"
#include "wizard/frm_update3.h"
#include "wizard/siblings.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

namespace vantrel {

// The four windows of the program, each existing at most once, and the one
// place where a handler's failure becomes the error box and the end of the
// process. Destroying the set and making a new one resets everything.
class WindowSet : public QObject, public FormHost
{
    Q_OBJECT

public:
    explicit WindowSet(const Services &services);
    ~WindowSet() override;

    const Services &services() const override { return m_services; }

    // Start-up: shows the main screen.
    void start();

    void runHandler(Form &form, Form::Handler handler, const char *name) override;
    int handlerDepth() const { return m_depth; }
    BoxAnswer MsgBox(const QString &prompt, BoxButtons buttons, BoxIcon icon, const QString &title) override;
    bool messageBoxOpen() const override { return m_openBoxes > 0; }
    bool ended() const override { return m_ended; }
    int exitStatus() const override { return m_exitStatus; }
    void endProcess(int status) override;

    std::array<Form *, 4> forms();

    // The last window that a handler showed ends active when the handler is
    // done, whatever the handler hid after it.
    void shownByHandler(QWidget &window) override;
    // Discards the window; when no other window is left on the screen the
    // set reports that the last one was closed.
    void closedByUser(Form &form) override;
    void disposeWhenIdle(std::unique_ptr<QObject> window) override;

Q_SIGNALS:
    // The user closed the last window that was on the screen.
    void lastWindowClosed();

private:
    // Shows the error box that says what failed and that the program closes,
    // then ends the process.
    void fail(const QString &what);
    void disposeIfIdle();
    void activateLastShown();

    Services m_services;
    Siblings m_siblings{frmMenu, frmUpdate, frmUpdate2, frmUpdate3};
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
