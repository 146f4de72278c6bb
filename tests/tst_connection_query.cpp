/*
 * Checks how the number of connections is decided, first with invented answers and then against
 * the running system. The table test hands countConnections a dial-up result and a callback
 * standing in for the system, and watches whether the callback is used. The other two tests are
 * skipped on Windows and elsewhere need outside commands: one counts interfaces from the output of
 * ip and expects the real query to agree, the other starts a helper program in a network namespace
 * of its own. Both run their commands through run(), and skip when the command they look up is not
 * installed.
 */
#include "platform/connection_count.h"
#include "platform/ports.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <optional>

using namespace vantrel;

namespace {

const QString countHelper = QStringLiteral(VANTREL_HELPER_DIR "/vantrel_connection_count");

// Returns the exit code, or -1 when the program did not start, crashed or took longer than 30
// seconds. Standard error is appended to standard output, so anything written there also ends up
// in the text that the callers parse or compare.
QPair<int, QString> run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        return {-1, QString()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()) + QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

class tst_ConnectionQuery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countReadByThePage_data();
    void countReadByThePage();
    void findsTheInterfacesThatIpLists();
    void loopbackOnlyNamespaceHasNoConnection();
};

// The Remote Access Service's result and count, and the system's answer
// whether the machine is on the Internet (-1 while it has not come): the
// count that step 2 reads, and whether the system was asked at all.
void tst_ConnectionQuery::countReadByThePage_data()
{
    QTest::addColumn<uint>("rasResult");
    QTest::addColumn<uint>("rasCount");
    QTest::addColumn<int>("onTheInternet");
    QTest::addColumn<uint>("result");
    QTest::addColumn<uint>("connections");
    QTest::addColumn<bool>("asked");

    QTest::newRow("one dial-up connection, system offline") << 0u << 1u << 0 << 0u << 1u << false;
    QTest::newRow("one dial-up connection, system online") << 0u << 1u << 1 << 0u << 1u << false;
    QTest::newRow("two connections in one record: buffer too small") << 603u << 2u << 1 << 603u << 2u << false;
    // A failing result is passed on even with a count of 0. The system is asked when both the
    // result and the count are 0, as in the three rows below.
    QTest::newRow("failing query without a count") << 632u << 0u << 1 << 632u << 0u << false;
    QTest::newRow("no dial-up, on the Internet") << 0u << 0u << 1 << 0u << 1u << true;
    QTest::newRow("no dial-up, not on the Internet") << 0u << 0u << 0 << 0u << 0u << true;
    // A missing answer is not the same as offline: the count is 0 in both cases, but the result
    // tells the caller that the answer is pending.
    QTest::newRow("no dial-up, answer on its way") << 0u << 0u << -1 << systemAnswerPending << 0u << true;
}

void tst_ConnectionQuery::countReadByThePage()
{
    QFETCH(uint, rasResult);
    QFETCH(uint, rasCount);
    QFETCH(int, onTheInternet);
    QFETCH(uint, result);
    QFETCH(uint, connections);
    QFETCH(bool, asked);

    // Set by the callback, so that the test sees whether countConnections called it and not just
    // what it returned.
    bool wasAsked = false;
    const ConnectionQueryResult count
        = countConnections({rasResult, rasCount}, [&wasAsked, onTheInternet]() -> std::optional<bool> {
              wasAsked = true;
              if (onTheInternet < 0) {
                  return std::nullopt;
              }
              return onTheInternet == 1;
          });
    QCOMPARE(count.result, result);
    QCOMPARE(count.connections, connections);
    QCOMPARE(wasAsked, asked);
}

void tst_ConnectionQuery::findsTheInterfacesThatIpLists()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows the query asks the Remote Access Service and the Network List Manager: tests/windows/ "
          "covers them");
#endif
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty()) {
        QSKIP("the ip command (iproute2) is not installed");
    }
    const auto [status, output] = run(ip, {QStringLiteral("-j"), QStringLiteral("addr"), QStringLiteral("show")});
    QCOMPARE(status, 0);
    int expected = 0;
    const QJsonArray interfaces = QJsonDocument::fromJson(output.toUtf8()).array();
    QVERIFY(!interfaces.isEmpty());
    for (const QJsonValue &value : interfaces) {
        const QJsonObject interface = value.toObject();
        const QJsonArray flags = interface.value(QLatin1String("flags")).toArray();
        // The interface must be switched on (UP) and its link must be working (LOWER_UP); loopback
        // is left out even when it has both flags.
        if (!flags.contains(QLatin1String("UP")) || !flags.contains(QLatin1String("LOWER_UP"))
            || flags.contains(QLatin1String("LOOPBACK"))) {
            continue;
        }
        const QJsonArray addresses = interface.value(QLatin1String("addr_info")).toArray();
        // Any IPv4 address will do, while an IPv6 address with link scope does not count, since it
        // reaches no further than the local link.
        const bool routable = std::any_of(addresses.begin(), addresses.end(), [](const QJsonValue &address) {
            const QJsonObject entry = address.toObject();
            const QString family = entry.value(QLatin1String("family")).toString();
            return family == QLatin1String("inet")
                   || (family == QLatin1String("inet6")
                       && entry.value(QLatin1String("scope")).toString() != QLatin1String("link"));
        });
        // One for the interface, however many addresses it has: one IPv4 and two IPv6 addresses
        // still add 1.
        expected += routable ? 1 : 0;
    }
    const ConnectionQueryResult answer = makeSystemConnectionQuery()->enumConnections().value();
    QCOMPARE(answer.result, 0u);
    QCOMPARE(int(answer.connections), expected);
}

void tst_ConnectionQuery::loopbackOnlyNamespaceHasNoConnection()
{
#ifdef Q_OS_WIN
    QSKIP("on Windows the query asks the Remote Access Service and the Network List Manager: tests/windows/ "
          "covers them");
#endif
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        QSKIP("unshare (util-linux) is not installed");
    }
    // A trial run with a command that does nothing, so that a lack of permission skips the test
    // instead of looking like a failure of the helper.
    if (run(unshare, {QStringLiteral("-n"), QStringLiteral("true")}).first != 0) {
        QSKIP("not permitted to create a network namespace here (needs root or user namespaces)");
    }
    // Bring the namespace's loopback up too: it still is no connection.
    const auto [status, output]
        = run(unshare, {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("ip link set lo up 2>/dev/null; exec \"$0\""), countHelper});
    // sh -c takes the argument after the script as $0, so exec replaces the shell with the helper
    // and this is the helper's own exit code. A failure of ip is ignored, and its messages are
    // dropped because run() would mix them into the output compared next.
    QCOMPARE(status, 0);
    QCOMPARE(output.trimmed(), QStringLiteral("0 0"));
}

QTEST_GUILESS_MAIN(tst_ConnectionQuery)
#include "tst_connection_query.moc"
