#pragma once

#include "app/window_set.h"
#include "platform/ports.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel::test {

// Message boxes answered by the test instead of a modal loop.
class FakeMessageBoxes final : public MessageBoxes
{
public:
    struct Call
    {
        QString prompt;
        int buttons;
        QString title;
    };

    int MsgBox(const QString &prompt, int buttons, const QString &title) override;
    void showFailure(const QString &text) override;

    // The answer to the next box; OK, or Yes for a Yes/No box, when none is queued.
    void setNextAnswer(int answer) { m_answers.push_back(answer); }
    // Runs while a box is open, as the event loop of a real box would.
    std::function<void(const Call &)> whileOpen;

    QList<Call> calls;
    QStringList failures;
    int openNow = 0;
    int mostOpenAtOnce = 0;

private:
    std::deque<int> m_answers;
};

class FakeProgramStarter final : public ProgramStarter
{
public:
    void startProgram(const QString &path, int windowStyle) override;
    QStringList started;
    QList<int> styles;
    QString failure; // non-empty: every start fails with this reason
};

class FakeProcessControl final : public ProcessControl
{
public:
    void endProcess(int status) override;
    std::optional<int> exitStatus;
    std::function<void()> onEnd;
};

class FakeProgramFolder final : public ProgramFolder
{
public:
    QString path() const override { return folder; }
    QString folder = QStringLiteral("/nonexistent");
};

class FakeConnectionQuery final : public ConnectionQuery
{
public:
    ConnectionQueryResult enumConnections() override;
    // Answers given in turn; after them the last one repeats.
    std::deque<ConnectionQueryResult> answers{{0, 1}};
    bool bindingFails = false;
    int calls = 0;
};

// Every port faked, and a window set built on them.
struct FakePlatform
{
    FakeMessageBoxes messageBoxes;
    FakeProgramStarter programs;
    FakeProcessControl process;
    FakeProgramFolder programFolder;
    FakeConnectionQuery connections;

    Services services(const InetSettings &inet = {}, const QString &updateHost = QStringLiteral("127.0.0.1:9"));
};

// Changes a test makes to the services before the window set is built.
using AdjustServices = std::function<void(Services &)>;

class TestWindows
{
public:
    explicit TestWindows(const InetSettings &inet = {}, const QString &updateHost = QStringLiteral("127.0.0.1:9"),
                         const AdjustServices &adjust = {});
    ~TestWindows();
    FakePlatform fakes;
    std::unique_ptr<WindowSet> windows;
    WindowSet *operator->() const { return windows.get(); }
};

// Ticks a timer control's handler the way its QTimer would.
void tick(Form &form, const char *timerName, int times = 1);
// Ticks a timer while it is enabled, at most limit times; returns the ticks.
int tickWhileEnabled(Form &form, const char *timerName, int limit);
bool timerEnabled(Form &form, const char *timerName);
// Clicks a button control with the mouse, as a user would.
void click(Form &form, const char *buttonName);
// The number of top-level widgets that are not yet deleted (a leak check).
int liveTopLevelForms();

} // namespace vantrel::test
