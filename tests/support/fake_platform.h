#pragma once

#include "app/window_set.h"
#include "standins/standins.h"
#include "support/quick_retries.h"

#include <QString>

#include <functional>
#include <memory>

namespace vantrel::test {

// Changes a test makes to the services before the window set is built.
using AdjustServices = std::function<void(Services &)>;

// A window set built on the stand-ins of standins/standins.h.
class TestWindows
{
public:
    explicit TestWindows(const InetSettings &inet = quickRetries(),
                         const QString &updateHost = QStringLiteral("127.0.0.1:9"), const AdjustServices &adjust = {});
    ~TestWindows();
    FakePlatform fakes;
    std::unique_ptr<WindowSet> windows;
    WindowSet *operator->() const { return windows.get(); }
};

// Ticks a timer control's handler the way its QTimer would.
void tick(const Timer &timer, int times = 1);
// Ticks a timer while it is enabled, at most limit times; returns the ticks.
int tickWhileEnabled(const Timer &timer, int limit);
// Clicks a button control with the mouse, as a user would.
void click(const CommandButton &button);
// The number of top-level widgets that are not yet deleted.
int liveTopLevelForms();
// The top-level widget of that object name, as a program that sees the
// windows only as widgets finds them; null when there is none.
QWidget *topLevel(const char *name);
// The leak check after each test: once deferred deletions have run, no
// window of the program is left.
void verifyNoWindowLeft();

} // namespace vantrel::test
