#include "support/squid_proxy.h"

#include "support/server_process.h"
#include "support/wine.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace vantrel::test {

namespace {

const QString basicHelper = QStringLiteral("/usr/lib/squid/basic_ncsa_auth");

QString squidProgram()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("squid"));
    return program.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("squid"), {QStringLiteral("/usr/sbin")})
                             : program;
}

// No DNS server but the loopback one, where nothing answers: the hosts file
// is the only way to a name. A squid started as root runs as the proxy
// user, which reads the folder's files and writes its log.
constexpr char configuration[] = R"(http_port 127.0.0.1:%1
visible_hostname vantrel-test-proxy
hosts_file %2/hosts
dns_nameservers 127.0.0.1
auth_param basic program %3 %2/passwd
auth_param basic children 1 startup=1 idle=1
auth_param basic realm vantrel-test
acl users proxy_auth REQUIRED
http_access allow users
http_access deny all
cache deny all
cache_mem 0 MB
pid_filename none
cache_log %2/cache.log
access_log none
coredump_dir %2
pinger_enable off
shutdown_lifetime 0 seconds
)";

} // namespace

QString whyNoSquid()
{
    if (runningUnderWine()) {
        return QStringLiteral("squid is a program of the Linux side, and Windows takes its proxy from its own "
                              "settings, not from the environment");
    }
    if (squidProgram().isEmpty() || !QFileInfo::exists(basicHelper)) {
        return QStringLiteral("squid is not installed (tools/setup-deps.sh test installs it)");
    }
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        return QStringLiteral("the openssl command is not installed (tools/setup-deps.sh test installs it)");
    }
    return {};
}

SquidProxy::SquidProxy(const QStringList &names, const QByteArray &user, const QByteArray &password)
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no folder for the proxy: %1").arg(m_folder.errorString());
        return;
    }
    QFile::setPermissions(m_folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QProcess hash;
    hash.start(QStandardPaths::findExecutable(QStringLiteral("openssl")),
               {QStringLiteral("passwd"), QStringLiteral("-apr1"), QString::fromUtf8(password)});
    if (!hash.waitForFinished(30'000) || hash.exitCode() != 0) {
        m_error = QStringLiteral("openssl passwd failed: %1").arg(QString::fromLocal8Bit(hash.readAllStandardError()));
        return;
    }
    QByteArray hosts;
    for (const QString &name : names) {
        hosts += "127.0.0.1 " + name.toLatin1() + '\n';
    }
    if (!writeFile(QStringLiteral("hosts"), hosts)
        || !writeFile(QStringLiteral("passwd"), user + ':' + hash.readAllStandardOutput().trimmed() + '\n')
        || !writeFile(QStringLiteral("cache.log"), {})) {
        return;
    }
    QFile::setPermissions(QDir(m_folder.path()).filePath(QStringLiteral("cache.log")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                              | QFile::WriteOther);
    // The free port is picked before squid binds it, so another program may
    // take it first; squid then ends, and a new port is tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start()) {
            return;
        }
    }
}

SquidProxy::~SquidProxy()
{
    stopServer(m_squid);
}

bool SquidProxy::writeFile(const QString &name, const QByteArray &contents)
{
    QFile file(QDir(m_folder.path()).filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size()) {
        m_error = QStringLiteral("%1 could not be written: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

bool SquidProxy::start()
{
    QString why;
    const std::optional<quint16> port = freeLoopbackPort(why);
    if (!port) {
        m_error = QStringLiteral("no free port for the proxy: %1").arg(why);
        return false;
    }
    m_port = *port;
    const QString config = QString::fromLatin1(configuration).arg(m_port).arg(m_folder.path(), basicHelper);
    if (!writeFile(QStringLiteral("squid.conf"), config.toUtf8())) {
        return false;
    }
    m_squid.setProcessChannelMode(QProcess::MergedChannels);
    m_squid.start(squidProgram(), {QStringLiteral("-N"), QStringLiteral("-d"), QStringLiteral("1"),
                                   QStringLiteral("-f"), QDir(m_folder.path()).filePath(QStringLiteral("squid.conf"))});
    // squid says when it takes connections; until then it only starts.
    QByteArray said;
    const QDeadlineTimer deadline(30'000);
    while (!deadline.hasExpired()) {
        if (m_squid.waitForReadyRead(int(deadline.remainingTime()))) {
            said += m_squid.readAll();
            if (said.contains("Accepting HTTP Socket connections")) {
                m_error.clear();
                return true;
            }
        } else if (m_squid.state() == QProcess::NotRunning) {
            break;
        }
    }
    said += m_squid.readAll();
    m_error = QStringLiteral("squid did not start: %1").arg(QString::fromLocal8Bit(said.right(2000)));
    if (m_squid.state() != QProcess::NotRunning) {
        m_squid.kill();
        m_squid.waitForFinished();
    }
    return false;
}

QByteArray SquidProxy::url(const QByteArray &user, const QByteArray &password) const
{
    const QByteArray credentials = user.isEmpty() ? QByteArray() : user + ':' + password + '@';
    return "http://" + credentials + "127.0.0.1:" + QByteArray::number(m_port);
}

} // namespace vantrel::test
