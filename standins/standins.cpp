#include "standins/standins.h"

#include "platform/failure.h"

#include <algorithm>

namespace vantrel::test {

BoxAnswer FakeMessageBoxes::MsgBox(const QString &prompt, BoxButtons buttons, BoxIcon icon, const QString &title)
{
    calls.push_back({prompt, buttons, icon, title.isEmpty() ? QString::fromLatin1(applicationTitle) : title});
    // Counts nesting: a hook that opens a second box raises openNow to 2, and mostOpenAtOnce keeps
    // that peak.
    ++openNow;
    mostOpenAtOnce = std::max(mostOpenAtOnce, openNow);
    if (whileOpen) {
        whileOpen(calls.back());
    }
    --openNow;
    // Taken only after the hook has run, so a box opened inside it uses up the first queued answer
    // and this one gets the second.
    if (!m_answers.empty()) {
        const BoxAnswer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
}

void FakeMessageBoxes::showFailure(const QString &text)
{
    failures.push_back(text);
    if (onFailure) {
        onFailure(text);
    }
}

Result FakeProgramStarter::startProgram(const QString &path, int windowStyle)
{
    if (!failure.isEmpty()) {
        return Result(Result::Kind::System, QStringLiteral("Cannot start %1: %2").arg(path, failure));
    }
    started.push_back(path);
    styles.push_back(windowStyle);
    return {};
}

void FakeProcessControl::endProcess(int status)
{
    exitStatus = status;
    if (onEnd) {
        onEnd();
    }
    throw ProcessEnded{status};
}

ResultWith<QString> FakeProgramFolder::path() const
{
    if (!failure.isEmpty()) {
        return Result(Result::Kind::System, failure);
    }
    return folder;
}

ResultWith<ConnectionQueryResult> FakeConnectionQuery::enumConnections()
{
    ++calls;
    if (bindingFails) {
        return Result(Result::Kind::System,
                      QStringLiteral("Can't find DLL entry point RasEnumConnectionsA in RasApi32.DLL"));
    }
    // Needs at least one queued answer. The last one is never removed: with two queued, the first
    // call gets the first and every later call the second.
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
    services.updatePublicKeys.clear();
    return services;
}

} // namespace vantrel::test
