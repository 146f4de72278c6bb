/*
 * Compares the number of connections the system query reports with an independent count made from
 * the output of the ip command, and checks that a network namespace with nothing but loopback
 * counts as none. The first test calls the query in this process. The second starts a helper
 * program inside a new namespace, since unshare changes the network of the program it starts and
 * not that of the test. Both go through run() and skip where a tool or a permission is missing.
 */
#include "platform/ports.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace vantrel;

namespace {

const QString countHelper = QStringLiteral(VANTREL_HELPER_DIR "/vantrel_connection_count");

QPair<int, QString> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        // A program that cannot be started or is still running after 30 seconds gives -1, as a
        // crash does below, so callers need no more than a comparison with 0.
        return {-1, QString()};
    }
    // Standard error is appended to the output, so a complaint from the helper also breaks the
    // exact comparison of its text.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class tst_ConnectionQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsTheInterfacesThatIpLists();
    void loopbackOnlyNamespaceHasNoConnection();
};

void tst_ConnectionQuery::findsTheInterfacesThatIpLists()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows the query asks the Remote Access Service: tests/windows/tst_ras_query covers it");
#endif
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty()) {
        QSKIP("the ip command (iproute2) is not installed");
    }
    const auto [status, output] = run(ip, {QStringLiteral("-j"), QStringLiteral("addr"), QStringLiteral("show")});
    QCOMPARE(status, 0);
    int expected = 0;
    const QJsonArray interfaces = QJsonDocument::fromJson(output.toUtf8()).array();
    // Text that is not a JSON array parses to an empty one. Without this check the expected count
    // would stay 0 and could match the answer by accident.
    QVERIFY(!interfaces.isEmpty());
    for (const QJsonValue &value : interfaces) {
        const QJsonObject interface = value.toObject();
        const QJsonArray flags = interface.value(QLatin1String("flags")).toArray();
        // LOWER_UP means the link itself is there: an interface that is switched on with its cable
        // out has UP alone and is not counted.
        if (!flags.contains(QLatin1String("UP")) || !flags.contains(QLatin1String("LOWER_UP"))
            || flags.contains(QLatin1String("LOOPBACK"))) {
            continue;
        }
        const QJsonArray addresses = interface.value(QLatin1String("addr_info")).toArray();
        // An IPv4 address counts whatever its scope, an IPv6 address unless its scope is link. An
        // interface with nothing but an fe80:: address therefore adds 0, and one with three
        // routable addresses still adds 1.
        const bool routable = std::any_of(addresses.begin(), addresses.end(), [](const QJsonValue &address) {
            const QJsonObject entry = address.toObject();
            const QString family = entry.value(QLatin1String("family")).toString();
            return family == QLatin1String("inet")
                   || (family == QLatin1String("inet6")
                       && entry.value(QLatin1String("scope")).toString() != QLatin1String("link"));
        });
        expected += routable ? 1 : 0;
    }
    const ConnectionQueryResult answer = makeSystemConnectionQuery()->enumConnections().value();
    QCOMPARE(answer.result, 0u);
    QCOMPARE(int(answer.connections), expected);
}

void tst_ConnectionQuery::loopbackOnlyNamespaceHasNoConnection()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows the query asks the Remote Access Service: tests/windows/tst_ras_query covers it");
#endif
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        QSKIP("unshare (util-linux) is not installed");
    }
    // A trial run with the command true separates a missing permission, which skips the test, from
    // a failure of the helper later on.
    if (run(unshare, {QStringLiteral("-n"), QStringLiteral("true")}).first != 0) {
        QSKIP("not permitted to create a network namespace here (needs root or user namespaces)");
    }
    // Bring the namespace's loopback up too: it still is no connection.
    const auto [status, output]
        = run(unshare, {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("ip link set lo up 2>/dev/null; exec \"$0\""), countHelper});
    // sh takes the argument after its script as $0, which is the helper's path here. The exec
    // replaces the shell, so this status is the helper's own.
    QCOMPARE(status, 0);
    QCOMPARE(output.trimmed(), QStringLiteral("0 0"));
}

QTEST_GUILESS_MAIN(tst_ConnectionQuery)
#include "tst_connection_query.moc"
