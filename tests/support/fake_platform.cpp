#include "support/fake_platform.h"

#include "app/update_wizard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace vantrel::test {

TestWindows::TestWindows(const InetSettings &inet, const QString &updateHost, const AdjustServices &adjust)
{
    // As the program's main does before it shows a window.
    setUpApplication();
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

void verifyNoWindowLeft()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(liveTopLevelForms(), 0);
}

} // namespace vantrel::test
