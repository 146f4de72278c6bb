#include "support/fake_platform.h"
#include "support/packages.h"
#include "support/squid_proxy.h"
#include "support/step_three.h"
#include "support/tiny_proxy.h"
#include "support/tls.h"
#include "support/transfer_log.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <optional>

using namespace vantrel;
using namespace vantrel::test;

namespace {

const QByteArray earlierPackage = zipPackage(1000, 7);
// Names that only the proxy resolves: the download reaches its server
// through the proxy or not at all. The second is the name in the test
// certificate for another host.
const QString plainHost = QStringLiteral("update.vantrel.test");
const QString secureHost = QStringLiteral("update.vantrel.invalid");
// A name that tinyproxy refuses to serve.
const QString refusedHost = QStringLiteral("refused.vantrel.test");
const QByteArray user = "vantrel";
const QByteArray password = "s3cret";
const QByteArray wrongPassword = "wr0ng";

// A port on loopback where nothing listens.
quint16 closedPort()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    return closed.serverPort();
}

} // namespace

// The download through the system's proxy settings, named in the environment
// as shells and desktops on Linux name it: a squid on loopback that wants
// Basic credentials, and a tinyproxy that answers wrong ones with 401 and
// refuses some hosts itself.
class tst_Proxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void download_data();
    void download();
    void loopbackGoesStraightToTheServer();

private:
    std::optional<SquidProxy> m_proxy;
    std::optional<TinyProxy> m_tinyproxy;
};

void tst_Proxy::initTestCase()
{
    if (const QString why = whyNoSquid(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    clearProxyVariables();
    // What a host program chose for its own Qt requests plays no part: the
    // transfer asks the system's settings itself.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    m_proxy.emplace(QStringList{plainHost, secureHost}, user, password);
    QVERIFY2(m_proxy->errorString().isEmpty(), qPrintable(m_proxy->errorString()));
    if (whyNoTinyproxy().isEmpty()) {
        m_tinyproxy.emplace(user, password, QStringList{refusedHost});
        QVERIFY2(m_tinyproxy->errorString().isEmpty(), qPrintable(m_tinyproxy->errorString()));
    }
}

void tst_Proxy::cleanup()
{
    clearProxyVariables();
    verifyNoWindowLeft();
}

void tst_Proxy::download_data()
{
    QTest::addColumn<bool>("secure"); // https through the proxy's tunnel; otherwise plain http through it
    QTest::addColumn<bool>("tinyproxy");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("host"); // empty: the host and port of the row's own server
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("failure"); // empty: the package arrives
    QTest::addColumn<int>("tries");

    const QString refused = QStringLiteral("the proxy wants credentials");
    struct Case
    {
        const char *name;
        bool secure;
        bool tinyproxy;
        QByteArray password; // empty: no credentials
        QString host;
        QString failure;
        int tries = 1;
    };
    const QString unreachable = QStringLiteral("%1:%2").arg(secureHost).arg(closedPort());
    const QString forbidden = QStringLiteral("the proxy answered HTTP 403 Forbidden");
    const Case cases[] = {
        {"http, the proxy's credentials", false, false, password, {}, {}},
        {"http, a wrong password", false, false, wrongPassword, {}, refused},
        {"http, no credentials", false, false, {}, {}, refused},
        {"https, the proxy's credentials", true, false, password, {}, {}},
        {"https, a wrong password", true, false, wrongPassword, {}, refused},
        // The proxy reaches nothing there, each try: its status, whole.
        {"https, a port the proxy cannot reach", true, false, password, unreachable,
         QStringLiteral("the proxy answered HTTP 503 Service Unavailable"), 4},
        // The proxy's own answers, which name no Via, are not the server's.
        {"http, a wrong password, answered with 401", false, true, wrongPassword, {}, refused},
        {"https, a wrong password, CONNECT answered with 401", true, true, wrongPassword, {}, refused},
        {"http, a host the proxy refuses", false, true, password, refusedHost + QStringLiteral(":80"), forbidden},
        {"https, CONNECT to a host the proxy refuses", true, true, password, refusedHost + QStringLiteral(":443"),
         forbidden},
    };
    for (const Case &c : cases) {
        for (bool earlier : {false, true}) {
            QTest::addRow("%s, %s, %s", c.tinyproxy ? "tinyproxy" : "squid", c.name,
                          earlier ? "earlier package" : "no earlier package")
                << c.secure << c.tinyproxy << (c.password.isEmpty() ? QByteArray() : user) << c.password << c.host
                << earlier << c.failure << c.tries;
        }
    }
}

void tst_Proxy::download()
{
    QFETCH(bool, secure);
    QFETCH(bool, tinyproxy);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, host);
    QFETCH(bool, earlier);
    QFETCH(QString, failure);
    QFETCH(int, tries);
    if (tinyproxy && !m_tinyproxy) {
        QSKIP(qPrintable(whyNoTinyproxy()));
    }
    const TestCertificates *certificates = secure ? sharedCertificates() : nullptr;
    if (secure) {
        if (!certificates) {
            QSKIP(qPrintable(whyNoTlsServer()));
        }
        QVERIFY2(certificates->errorString().isEmpty(), qPrintable(certificates->errorString()));
    }
    const QByteArray proxyUrl = tinyproxy ? m_tinyproxy->url(user, password) : m_proxy->url(user, password);
    qputenv("http_proxy", proxyUrl);
    qputenv("https_proxy", proxyUrl);
    std::optional<MiniHttpServer> server;
    if (secure) {
        server.emplace(certificates->server(TestCertificates::Server::OtherHost));
    } else {
        server.emplace();
    }
    const auto https = [](Services &services) {
        services.updateScheme = QStringLiteral("https");
    };
    if (host.isEmpty()) {
        host = QStringLiteral("%1:%2").arg(secure ? secureHost : plainHost).arg(server->port());
    }
    StepThree test(secure ? trusting(certificates->authority()) : quickRetries(), host, {},
                   secure ? AdjustServices(https) : AdjustServices());
    const QByteArray package = zipPackage(20'000, 3);
    server->setResponse("/update.zip", MiniHttpServer::ok(package));
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }
    const TransferLog log;

    test.update();

    if (failure.isEmpty()) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), package);
        QCOMPARE(server->requestCount("/update.zip"), 1);
    } else {
        verifyFailed(test.page(), failure);
        QCOMPARE(explanation(test.page()).startsWith(QStringLiteral("The download failed after %1 tries: ").arg(tries)),
                 tries > 1);
        QCOMPARE(QFileInfo::exists(test.zipPath()), earlier);
        if (earlier) {
            QCOMPARE(readFile(test.zipPath()), earlierPackage);
        }
        // The proxy refused before it passed anything on.
        QCOMPARE(server->requestCount("/update.zip"), 0);
    }
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    // The log names the proxy for each request (with an earlier package, the
    // block index's comes first), and never its credentials.
    const QStringList lines = TransferLog::lines();
    const QStringList requests = lines.filter(QRegularExpression(QStringLiteral("^GET ")));
    QVERIFY2(!requests.isEmpty()
                 && requests.filter(QStringLiteral("through the proxy http://127.0.0.1:")).size() == requests.size(),
             qPrintable(lines.join(u'\n')));
    if (!password.isEmpty()) {
        QCOMPARE(lines.filter(QString::fromUtf8(password)), QStringList());
    }
}

void tst_Proxy::loopbackGoesStraightToTheServer()
{
    // Through this proxy the download would fail: the password is wrong.
    qputenv("http_proxy", m_proxy->url(user, "wrong"));
    StepThree test;
    const QByteArray package = zipPackage(3000, 4);

    test.update(package);

    verifyFinished(test.page());
    QCOMPARE(readFile(test.zipPath()), package);
    QCOMPARE(test.server.requestCount("/update.zip"), 1);
}

QTEST_MAIN(tst_Proxy)
#include "tst_proxy.moc"
