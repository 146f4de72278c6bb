#include "support/proxy_process.h"

#include "support/server_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

namespace vantrel::test {

ProxyProcess::ProxyProcess()
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no folder for the proxy: %1").arg(m_folder.errorString());
        return;
    }
    QFile::setPermissions(m_folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

ProxyProcess::~ProxyProcess()
{
    stopServer(m_process);
}

bool ProxyProcess::writeFile(const QString &name, const QByteArray &contents)
{
    QFile file(QDir(m_folder.path()).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        m_error = QStringLiteral("%1 could not be written: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

bool ProxyProcess::start(const QString &program, const std::function<QStringList(quint16)> &arguments,
                         const QByteArray &ready)
{
    if (!m_folder.isValid()) {
        return false;
    }
    // The free port is picked before the proxy binds it, so another program
    // may take it first; the proxy then ends, and a new port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(program, arguments, ready)) {
            return true;
        }
    }
    return false;
}

bool ProxyProcess::startOnce(const QString &program, const std::function<QStringList(quint16)> &arguments,
                             const QByteArray &ready)
{
    QString why;
    const std::optional<quint16> port = freeLoopbackPort(why);
    if (!port) {
        m_error = QStringLiteral("no free port for the proxy: %1").arg(why);
        return false;
    }
    m_port = *port;
    m_error.clear();
    const QStringList given = arguments(m_port);
    if (!m_error.isEmpty()) {
        return false;
    }
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, given);
    // The proxy says when it takes connections; until then it only starts.
    QByteArray said;
    const QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        if (m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            said += m_process.readAll();
            if (said.contains(ready)) {
                m_error.clear();
                return true;
            }
        } else if (m_process.state() == QProcess::NotRunning) {
            break;
        }
    }
    said += m_process.readAll();
    m_error = QStringLiteral("%1 did not start: %2").arg(program, QString::fromLocal8Bit(said.right(2000)));
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
    return false;
}

QByteArray ProxyProcess::url(const QByteArray &user, const QByteArray &password) const
{
    const QByteArray credentials = user.isEmpty() ? QByteArray() : user + ':' + password + '@';
    return "http://" + credentials + "127.0.0.1:" + QByteArray::number(m_port);
}

} // namespace vantrel::test
