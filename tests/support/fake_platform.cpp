#include "support/fake_platform.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace vantrel::test {

int FakeMessageBoxes::MsgBox(const QString &prompt, int buttons, const QString &title)
{
    calls.push_back({prompt, buttons, title.isEmpty() ? QString::fromLatin1(applicationTitle) : title});
    ++openNow;
    mostOpenAtOnce = std::max(mostOpenAtOnce, openNow);
    if (whileOpen) {
        whileOpen(calls.back());
    }
    --openNow;
    if (!m_answers.empty()) {
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return (buttons & 0x7) == vbYesNo ? vbYes : vbOK;
}

void FakeMessageBoxes::showFailure(const QString &text)
{
    failures.push_back(text);
}

void FakeProgramStarter::startProgram(const QString &path, int windowStyle)
{
    if (!failure.isEmpty()) {
        throw Failure(QStringLiteral("Cannot start %1: %2").arg(path, failure).toStdString());
    }
    started.push_back(path);
    styles.push_back(windowStyle);
}

void FakeProcessControl::endProcess(int status)
{
    exitStatus = status;
    if (onEnd) {
        onEnd();
    }
    throw ProcessEnded(status);
}

ConnectionQueryResult FakeConnectionQuery::enumConnections()
{
    ++calls;
    if (bindingFails) {
        throw Failure("Can't find DLL entry point RasEnumConnectionsA in RasApi32.DLL");
    }
    const ConnectionQueryResult answer = answers.front();
    if (answers.size() > 1) {
        answers.pop_front();
    }
    return answer;
}

Services FakePlatform::services(const InetSettings &inet, const QString &updateHost)
{
    Services services;
    services.messageBoxes = &messageBoxes;
    services.programs = &programs;
    services.process = &process;
    services.programFolder = &programFolder;
    services.connections = &connections;
    services.inet = inet;
    services.updateHost = updateHost;
    // Tests ask for https or a signature where they test them, whatever the
    // build they run in was configured with.
    services.updateScheme = QStringLiteral("http");
    services.updatePublicKey.clear();
    return services;
}

TestWindows::TestWindows(const InetSettings &inet, const QString &updateHost, const AdjustServices &adjust)
{
    Services services = fakes.services(inet, updateHost);
    if (adjust) {
        adjust(services);
    }
    windows = std::make_unique<WindowSet>(services);
}

TestWindows::~TestWindows()
{
    windows.reset();
    // Let deferred deletions of discarded windows run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void tick(Form &form, const char *timerName, int times)
{
    for (int i = 0; i < times; ++i) {
        auto *timer = form.widget().findChild<QTimer *>(QString::fromLatin1(timerName));
        QVERIFY2(timer, timerName);
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    }
}

bool timerEnabled(Form &form, const char *timerName)
{
    auto *timer = form.widget().findChild<QTimer *>(QString::fromLatin1(timerName));
    return timer && timer->isActive();
}

int tickWhileEnabled(Form &form, const char *timerName, int limit)
{
    int ticks = 0;
    while (ticks < limit && timerEnabled(form, timerName)) {
        tick(form, timerName);
        ++ticks;
    }
    return ticks;
}

void click(Form &form, const char *buttonName)
{
    auto *button = form.widget().findChild<QPushButton *>(QString::fromLatin1(buttonName));
    QVERIFY2(button, buttonName);
    QTest::mouseClick(button, Qt::LeftButton);
}

int liveTopLevelForms()
{
    int count = 0;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName().startsWith(QLatin1String("frm"))) {
            ++count;
        }
    }
    return count;
}

} // namespace vantrel::test
