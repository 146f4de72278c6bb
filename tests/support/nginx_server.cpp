#include "support/nginx_server.h"

#include "support/server_process.h"
#include "support/wine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>

namespace vantrel::test {

namespace {

QString nginxProgram()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    return program.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin")})
                             : program;
}

// Static files only, as a download server holds them; the temporary paths
// stay in the test's own folder.
constexpr char configuration[] = R"(worker_processes 1;
pid "%1/nginx.pid";
error_log stderr warn;
events { worker_connections 16; }
http {
    access_log off;
    default_type application/zip;
    client_body_temp_path "%1/body";
    proxy_temp_path "%1/proxy";
    fastcgi_temp_path "%1/fastcgi";
    uwsgi_temp_path "%1/uwsgi";
    scgi_temp_path "%1/scgi";
    server { listen 127.0.0.1:%2; root "%3"; }
}
)";

// nginx started as root serves through a worker of another user, which has
// to reach the files.
void openToEveryone(const QString &root)
{
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto enterable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    QFile::setPermissions(root, enterable);
    QDirIterator entries(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        QFile::setPermissions(path, entries.fileInfo().isDir() ? enterable : readable);
    }
}

} // namespace

QString whyNoNginx()
{
    if (runningUnderWine()) {
        return QStringLiteral("nginx is a program of the Linux side");
    }
    if (nginxProgram().isEmpty()) {
        return QStringLiteral("nginx is not installed (tools/setup-deps.sh test installs it)");
    }
    return {};
}

NginxServer::NginxServer(const QString &root)
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no folder for nginx: %1").arg(m_folder.errorString());
        return;
    }
    openToEveryone(root);
    // The free port is picked before nginx binds it, so another program may
    // take it first; nginx then ends, and a new port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start(root)) {
            return;
        }
    }
}

NginxServer::~NginxServer()
{
    stopServer(m_nginx);
}

bool NginxServer::start(const QString &root)
{
    QString why;
    const std::optional<quint16> port = freeLoopbackPort(why);
    if (!port) {
        m_error = QStringLiteral("no free port for nginx: %1").arg(why);
        return false;
    }
    m_port = *port;
    const QString configPath = QDir(m_folder.path()).filePath(QStringLiteral("nginx.conf"));
    QFile config(configPath);
    const QByteArray text = QString::fromLatin1(configuration).arg(m_folder.path()).arg(m_port).arg(root).toUtf8();
    if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size()) {
        m_error = QStringLiteral("%1 could not be written: %2").arg(configPath, config.errorString());
        return false;
    }
    config.close();
    m_nginx.setProcessChannelMode(QProcess::MergedChannels);
    m_nginx.start(nginxProgram(),
                  {QStringLiteral("-p"), m_folder.path(), QStringLiteral("-c"), configPath, QStringLiteral("-e"),
                   QStringLiteral("stderr"), QStringLiteral("-g"), QStringLiteral("daemon off;")});
    // nginx says nothing when it takes connections: it does once a
    // connection to its port succeeds.
    const QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired() && m_nginx.state() != QProcess::NotRunning) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(1000)) {
            m_error.clear();
            return true;
        }
        m_nginx.waitForFinished(20);
    }
    m_error = QStringLiteral("nginx did not start: %1").arg(QString::fromLocal8Bit(m_nginx.readAll().right(2000)));
    if (m_nginx.state() != QProcess::NotRunning) {
        m_nginx.kill();
        m_nginx.waitForFinished();
    }
    return false;
}

} // namespace vantrel::test
