#include "support/fake_platform.h"
#include "support/packages.h"
#include "support/squid_proxy.h"
#include "support/step_three.h"
#include "support/tls.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkProxyFactory>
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
const QByteArray user = "vantrel";
const QByteArray password = "s3cret";

} // namespace

// The download through the system's proxy settings: a squid on loopback that
// wants Basic credentials, named in the environment as shells and desktops
// on Linux name it.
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
}

void tst_Proxy::cleanup()
{
    clearProxyVariables();
    verifyNoWindowLeft();
}

void tst_Proxy::download_data()
{
    QTest::addColumn<bool>("secure"); // https through the proxy's tunnel; otherwise plain http through it
    QTest::addColumn<QByteArray>("proxyUrl");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("failure"); // empty: the package arrives

    const QString refused = QStringLiteral("the proxy wants credentials");
    struct Case
    {
        const char *name;
        bool secure;
        QByteArray user;
        QByteArray password;
        QString failure;
    };
    const Case cases[] = {
        {"http, the proxy's credentials", false, user, password, {}},
        {"http, a wrong password", false, user, "wrong", refused},
        {"http, no credentials", false, {}, {}, refused},
        {"https, the proxy's credentials", true, user, password, {}},
        {"https, a wrong password", true, user, "wrong", refused},
    };
    for (const Case &c : cases) {
        for (bool earlier : {false, true}) {
            QTest::addRow("%s, %s", c.name, earlier ? "earlier package" : "no earlier package")
                << c.secure << m_proxy->url(c.user, c.password) << earlier << c.failure;
        }
    }
}

void tst_Proxy::download()
{
    QFETCH(bool, secure);
    QFETCH(QByteArray, proxyUrl);
    QFETCH(bool, earlier);
    QFETCH(QString, failure);
    const TestCertificates *certificates = secure ? sharedCertificates() : nullptr;
    if (secure) {
        if (!certificates) {
            QSKIP(qPrintable(whyNoTlsServer()));
        }
        QVERIFY2(certificates->errorString().isEmpty(), qPrintable(certificates->errorString()));
    }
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
    StepThree test(secure ? trusting(certificates->authority()) : quickRetries(),
                   QStringLiteral("%1:%2").arg(secure ? secureHost : plainHost).arg(server->port()), {},
                   secure ? AdjustServices(https) : AdjustServices());
    const QByteArray package = zipPackage(20'000, 3);
    server->setResponse("/update.zip", MiniHttpServer::ok(package));
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }

    test.update();

    if (failure.isEmpty()) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), package);
        QCOMPARE(server->requestCount("/update.zip"), 1);
    } else {
        verifyFailed(test.page(), failure);
        QCOMPARE(QFileInfo::exists(test.zipPath()), earlier);
        if (earlier) {
            QCOMPARE(readFile(test.zipPath()), earlierPackage);
        }
        // The proxy refused before it passed anything on.
        QCOMPARE(server->requestCount("/update.zip"), 0);
    }
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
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
