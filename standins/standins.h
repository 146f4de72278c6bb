#pragma once

#include "elements/services.h"
#include "platform/ports.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

// Stand-ins for the platform ports: nothing opens, starts or ends for real,
// and each one records what it was asked so that a test can read it back.
namespace vantrel::test {

// Message boxes answered from a queue instead of a modal loop.
class FakeMessageBoxes final : public MessageBoxes
{
public:
    struct Call
    {
        QString prompt;
        BoxButtons buttons;
        BoxIcon icon;
        QString title; // the application title where none was given
    };

    BoxAnswer MsgBox(const QString &prompt, BoxButtons buttons, BoxIcon icon, const QString &title) override;
    void showFailure(const QString &text) override;

    // The answer to the next box; OK, or Yes for a Yes/No box, when none is queued.
    void setNextAnswer(BoxAnswer answer) { m_answers.push_back(answer); }
    // Runs while a box is open, as the event loop of a real box would.
    std::function<void(const Call &)> whileOpen;
    // Runs when the error box would be shown.
    std::function<void(const QString &)> onFailure;

    QList<Call> calls;
    QStringList failures;
    int openNow = 0;
    int mostOpenAtOnce = 0;

private:
    std::deque<BoxAnswer> m_answers;
};

class FakeProgramStarter final : public ProgramStarter
{
public:
    Result startProgram(const QString &path, int windowStyle) override;
    QStringList started;
    QList<int> styles;
    QString failure; // non-empty: every start fails with this reason
};

// Thrown by the stand-in for the end of the process, so that the calling
// handler stops where the real process would have stopped.
struct ProcessEnded
{
    int exitStatus;
};

// Records the exit status and throws ProcessEnded, as the window set expects
// of a port whose real counterpart does not return.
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
    ResultWith<QString> path() const override;
    QString folder = QStringLiteral("/nonexistent");
    QString failure; // non-empty: the system cannot tell the program's path, for this reason
};

class FakeConnectionQuery final : public ConnectionQuery
{
public:
    ResultWith<ConnectionQueryResult> enumConnections() override;
    // Answers given in turn; after them the last one repeats.
    std::deque<ConnectionQueryResult> answers{{0, 1}};
    // The service cannot be bound: every query fails.
    bool bindingFails = false;
    int calls = 0;
};

// Every port stood in for. The services point at these members, with a
// download host where nothing listens unless a test says otherwise.
struct FakePlatform
{
    FakeMessageBoxes messageBoxes;
    FakeProgramStarter programs;
    FakeProcessControl process;
    FakeProgramFolder programFolder;
    FakeConnectionQuery connections;

    Services services(const InetSettings &inet = {}, const QString &updateHost = QStringLiteral("127.0.0.1:9"));
};

} // namespace vantrel::test
