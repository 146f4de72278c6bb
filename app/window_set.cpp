#include "app/window_set.h"

#include <QMetaObject>
#include <QScopeGuard>

#include <cstdio>
#include <utility>

namespace vantrel {

WindowSet::WindowSet(const Services &services)
    : m_services(services)
    , frmMenu(*this, frmUpdate)
    , frmUpdate(*this, m_siblings)
    , frmUpdate2(*this, m_siblings)
    , frmUpdate3(*this, m_siblings)
{}

WindowSet::~WindowSet()
{
    for (Form *form : forms()) {
        form->discard();
    }
    m_discarded.clear();
}

void WindowSet::start()
{
    frmMenu.setVisible(true);
}

std::array<Form *, 4> WindowSet::forms()
{
    return {&frmMenu, &frmUpdate, &frmUpdate2, &frmUpdate3};
}

void WindowSet::runHandler(Form &form, Form::Handler handler, const char *name)
{
    if (m_ended) {
        return;
    }
    QString failure;
    ++m_depth;
    try {
        (form.*handler)();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    --m_depth;
    // Whatever unwinds a handler once the process has ended is the ending
    // itself (a stand-in's, which cannot end the process), not a failure.
    if (!failure.isEmpty() && !m_ended) {
        // The box speaks to the user; the handler's name is for whoever
        // reads the log.
        std::fprintf(stderr, "%s.%s failed: %s\n", form.layout().name, name, failure.toLocal8Bit().constData());
        std::fflush(stderr);
        fail(failure);
    }
    activateLastShown();
    disposeIfIdle();
}

void WindowSet::shownByHandler(QWidget &window)
{
    m_lastShown = &window;
    activateLastShown();
}

void WindowSet::activateLastShown()
{
    // Hiding the active window leaves the choice of the next one to the
    // window manager, which knows nothing of the wizard's order: once the
    // handler is done, the window it showed last is asked for explicitly.
    if (m_depth > 0 || m_ended) {
        return;
    }
    const QPointer<QWidget> window = std::exchange(m_lastShown, nullptr);
    if (window && window->isVisible()) {
        window->activateWindow();
    }
}

BoxAnswer WindowSet::MsgBox(const QString &prompt, BoxButtons buttons, BoxIcon icon, const QString &title)
{
    ++m_openBoxes;
    const auto closed = qScopeGuard([this] { --m_openBoxes; });
    return m_services.messageBoxes->MsgBox(prompt, buttons, icon, title);
}

void WindowSet::fail(const QString &what)
{
    // From here on no handler runs, not even one that the error box's own
    // event loop would deliver.
    m_ended = true;
    m_exitStatus = 1;
    try {
        m_services.messageBoxes->showFailure(what + QStringLiteral("\n\nThe program will now close."));
    } catch (...) {
        // The process ends whether or not the box could be shown.
    }
    try {
        m_services.process->endProcess(1);
    } catch (...) {
        // A stand-in's ending, which cannot end the process.
    }
}

void WindowSet::endProcess(int status)
{
    m_ended = true;
    m_exitStatus = status;
    m_services.process->endProcess(status);
}

void WindowSet::closedByUser(Form &form)
{
    form.discard();
    for (Form *other : forms()) {
        if (other->isShown()) {
            return;
        }
    }
    Q_EMIT lastWindowClosed();
}

void WindowSet::disposeWhenIdle(std::unique_ptr<QObject> window)
{
    m_discarded.push_back(std::move(window));
    disposeIfIdle();
}

void WindowSet::disposeIfIdle()
{
    // The close box may be pressed inside the window's own event handling,
    // and a handler may have run inside a discarded window's button: never
    // destroy a window before the event loop has come back.
    if (m_depth == 0 && !m_discarded.empty()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_depth == 0) {
                    m_discarded.clear();
                }
            },
            Qt::QueuedConnection);
    }
}

} // namespace vantrel
