#include "support/tiny_proxy.h"

#include "support/wine.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vantrel::test {

namespace {

QString tinyproxyProgram()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("tinyproxy"));
    return program.isEmpty()
               ? QStandardPaths::findExecutable(QStringLiteral("tinyproxy"), {QStringLiteral("/usr/sbin")})
               : program;
}

// In the foreground (-d), logging to its standard error.
constexpr char configuration[] = R"(Port %1
Listen 127.0.0.1
Timeout 60
MaxClients 20
BasicAuth %2 %3
Filter "%4/refused"
FilterType ere
LogLevel Info
)";

} // namespace

QString whyNoTinyproxy()
{
    if (runningUnderWine()) {
        return QStringLiteral("tinyproxy is a program of the Linux side, and Windows takes its proxy from its own "
                              "settings, not from the environment");
    }
    if (tinyproxyProgram().isEmpty()) {
        return QStringLiteral("tinyproxy is not installed (tools/setup-deps.sh test installs it)");
    }
    return {};
}

TinyProxy::TinyProxy(const QByteArray &user, const QByteArray &password, const QStringList &refused)
{
    if (!errorString().isEmpty()) {
        return;
    }
    QByteArray filter;
    for (const QString &host : refused) {
        filter += '^' + QRegularExpression::escape(host).toLatin1() + "$\n";
    }
    if (!writeFile(QStringLiteral("refused"), filter)) {
        return;
    }
    const QString config = QDir(folder()).filePath(QStringLiteral("tinyproxy.conf"));
    start(
        tinyproxyProgram(),
        [&](quint16 port) {
            writeFile(QStringLiteral("tinyproxy.conf"),
                      QString::fromLatin1(configuration)
                          .arg(port)
                          .arg(QString::fromUtf8(user), QString::fromUtf8(password), folder())
                          .toUtf8());
            return QStringList{QStringLiteral("-d"), QStringLiteral("-c"), config};
        },
        "Accepting connections");
}

} // namespace vantrel::test
