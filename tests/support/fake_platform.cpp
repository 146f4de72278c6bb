/*
 * Builds a window set on fake services and tears it down, and lets tests drive it: firing timer
 * signals without waiting, clicking the real widgets, and finding or counting top-level widgets by
 * object name. Widgets discarded with deleteLater go only when deferred deletions are delivered,
 * so both the teardown and the leak check force that delivery.
 */
#include "support/fake_platform.h"

#include "app/update_wizard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QTest>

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
    // Destroyed here rather than with the members, so that the deletions it defers are already
    // posted when the next lines deliver them.
    windows.reset();
    // Let deferred deletions of discarded windows run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void tick(const Timer &timer, int times)
{
    for (int i = 0; i < times; ++i) {
        QMetaObject::invokeMethod(&timer.object(), "timeout", Qt::DirectConnection);
    }
}

int tickWhileEnabled(const Timer &timer, int limit)
{
    int ticks = 0;
    // The handler may disable its own timer, so this is checked before each tick; a result below
    // limit means the timer is no longer enabled.
    while (ticks < limit && timer.Enabled()) {
        tick(timer);
        ++ticks;
    }
    return ticks;
}

void click(const CommandButton &button)
{
    auto *widget = qobject_cast<QAbstractButton *>(&button.object());
    QVERIFY(widget);
    QTest::mouseClick(widget, Qt::LeftButton);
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

QWidget *topLevel(const char *name)
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() == QLatin1String(name)) {
            return widget;
        }
    }
    return nullptr;
}

void verifyNoWindowLeft()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(liveTopLevelForms(), 0);
}

} // namespace vantrel::test
