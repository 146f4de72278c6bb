#include "support/squid_proxy.h"

#include "support/wine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    if (!errorString().isEmpty()) {
        return;
    }
    QProcess hash;
    hash.start(QStandardPaths::findExecutable(QStringLiteral("openssl")),
               {QStringLiteral("passwd"), QStringLiteral("-apr1"), QString::fromUtf8(password)});
    if (!hash.waitForFinished(30'000) || hash.exitCode() != 0) {
        fail(QStringLiteral("openssl passwd failed: %1").arg(QString::fromLocal8Bit(hash.readAllStandardError())));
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
    QFile::setPermissions(QDir(folder()).filePath(QStringLiteral("cache.log")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                              | QFile::WriteOther);
    const QString config = QDir(folder()).filePath(QStringLiteral("squid.conf"));
    start(
        squidProgram(),
        [&](quint16 port) {
            writeFile(QStringLiteral("squid.conf"),
                      QString::fromLatin1(configuration).arg(port).arg(folder(), basicHelper).toUtf8());
            return QStringList{QStringLiteral("-N"), QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("-f"),
                               config};
        },
        "Accepting HTTP Socket connections");
}

} // namespace vantrel::test
