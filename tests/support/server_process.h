#pragma once

#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QTcpServer>

#include <optional>

namespace vantrel::test {

// Asks a server that a test started to end, and kills it when it has not
// ended within 10 s.
inline void stopServer(QProcess &server)
{
    if (server.state() == QProcess::NotRunning) {
        return;
    }
    server.terminate();
    if (!server.waitForFinished(10'000)) {
        server.kill();
        server.waitForFinished();
    }
}

// A loopback port that nothing listens on at the moment, or none and why.
// Another program may take it before the server binds it: a caller tries
// again when its server then ends.
inline std::optional<quint16> freeLoopbackPort(QString &why)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        why = probe.errorString();
        return std::nullopt;
    }
    return probe.serverPort();
}

} // namespace vantrel::test
