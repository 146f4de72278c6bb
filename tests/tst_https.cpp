/*
 * Checks which https downloads are accepted or refused and what they leave in the folder. A test
 * sets up a local server with a chosen certificate, redirect or plain answer, builds a StepThree
 * with fitting scheme, host and trusted authority, may put an earlier update.zip in place, runs
 * test.update() and then reads the page's explanation, the files and, where it has them, the
 * request counts. The server must be listening before an https StepThree is built, because its
 * port is part of the host. Where TLS is not available the tests skip themselves.
 */
#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/step_three.h"
#include "support/tls.h"
#include "support/wine.h"

#include <QDir>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace vantrel;
using namespace vantrel::test;
using Server = TestCertificates::Server;

// Lets the certificate choice travel through a QTest data column, which stores its values by
// meta-type.
Q_DECLARE_METATYPE(TestCertificates::Server)

namespace {

// Made with another second argument than the packages served below (7 against 3 and 4), so a
// comparison tells whether the file was replaced.
const QByteArray earlierPackage = zipPackage(1000, 7);
// The window set of a build with the https scheme.
const AdjustServices https = [](Services &services) {
    services.updateScheme = QStringLiteral("https");
};

QString hostOf(const MiniHttpServer &server)
{
    return QStringLiteral("127.0.0.1:%1").arg(server.port());
}

// The update.zip a failed download must leave: the earlier one, or none.
void verifyKept(const StepThree &test, bool earlier)
{
    // Checked in both directions: a failed download must neither remove an earlier package nor
    // create one where there was none.
    QCOMPARE(QFileInfo::exists(test.zipPath()), earlier);
    if (earlier) {
        QCOMPARE(readFile(test.zipPath()), earlierPackage);
    }
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
}

} // namespace

class tst_Https : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void certificates_data();
    void certificates();
    void redirects_data();
    void redirects();
    void plainServerAtTheSecureAddress();
};

void tst_Https::initTestCase()
{
    // The servers are on the loopback address; a proxy named in the environment could otherwise
    // receive the requests meant for them.
    clearProxyVariables();
}

void tst_Https::cleanup()
{
    verifyNoWindowLeft();
}

void tst_Https::certificates_data()
{
    QTest::addColumn<Server>("certificate"); // what the server presents
    QTest::addColumn<bool>("trusted");       // whether the test's authority is trusted meanwhile
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("explanation"); // Label2 after the download; empty: the package arrives

    // The parts join to one sentence pair, such as "The download failed: the server's certificate
    // has expired. Click Update to try again later."
    const QString failed = QStringLiteral("The download failed: ");
    const QString advice = QStringLiteral(". Click Update to try again later.");
    struct Case
    {
        const char *name;
        Server certificate;
        bool trusted;
        QString reason;
    };
    // An empty reason marks the one case that succeeds. The unknown-authority case presents the
    // same certificate and differs in trust alone; the self-signed one fails although the
    // authority is trusted, as that authority did not sign it. With and without an earlier
    // package, the six cases make twelve rows.
    const Case cases[] = {
        {"certificate from a trusted authority", Server::Loopback, true, {}},
        {"certificate from an unknown authority", Server::Loopback, false, "the server's certificate is not trusted"},
        {"self-signed certificate", Server::SelfSigned, true, "the server's certificate is not trusted"},
        {"certificate for another host", Server::OtherHost, true, "the server's certificate is for another host"},
        {"expired certificate", Server::Expired, true, "the server's certificate has expired"},
        {"certificate not valid yet", Server::NotYetValid, true, "the server's certificate is not valid yet"},
    };
    for (const Case &c : cases) {
        for (bool earlier : {false, true}) {
            QTest::addRow("%s, %s", c.name, earlier ? "earlier package" : "no earlier package")
                << c.certificate << c.trusted << earlier
                << (c.reason.isEmpty() ? QString() : failed + c.reason + advice);
        }
    }
}

void tst_Https::certificates()
{
    QFETCH(Server, certificate);
    QFETCH(bool, trusted);
    QFETCH(bool, earlier);
    QFETCH(QString, explanation);
    const TestCertificates *certificates = sharedCertificates();
    // No certificates at all means TLS cannot be tested here, which is a skip. Certificates that
    // exist but report an error are a failure instead.
    if (!certificates) {
        QSKIP(qPrintable(whyNoTlsServer()));
    }
    QVERIFY2(certificates->errorString().isEmpty(), qPrintable(certificates->errorString()));
    MiniHttpServer secure(certificates->server(certificate));
    const QByteArray package = zipPackage(20'000, 3);
    secure.setResponse("/update.zip", MiniHttpServer::ok(package));
    StepThree test(trusted ? trusting(certificates->authority()) : quickRetries(), hostOf(secure), {}, https);
    // The folder belongs to StepThree, so the earlier package can be written once that exists, and
    // must be there before the update starts.
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }

    test.update();

    // Shows that the address was built with the https scheme and the secure server's port, so a
    // refusal below concerns the intended server.
    QCOMPARE(test.page().Dw_Url, secure.url("/update.zip").toString());
    if (explanation.isEmpty()) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), package);
        QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
        return;
    }
    verifyFailed(test.page(), explanation);
    // The local variable hides the function of the same name, hence the full qualification.
    QCOMPARE(vantrel::test::explanation(test.page()), explanation);
    verifyKept(test, earlier);
    // The certificate is refused before the request is sent.
    QCOMPARE(secure.requestCount("/update.zip"), 0);
}

// Five routes, each with and without an earlier package, make ten rows. In "http to https to http"
// the plain server sends the client to the secure one, whose answer points back to /plain.zip on
// the plain server. The last route is the one with trusted false: there the bad certificate is met
// after a redirect, not at the start.
void tst_Https::redirects_data()
{
    QTest::addColumn<bool>("secureBuild"); // an https build, which starts at the secure server; else http to it
    QTest::addColumn<bool>("backToPlain"); // the secure server sends the client on to plain http
    QTest::addColumn<bool>("trusted");     // the client trusts the secure server's certificate
    QTest::addColumn<bool>("earlier");
    for (bool earlier : {false, true}) {
        const char *state = earlier ? "earlier package" : "no earlier package";
        QTest::addRow("https to https, %s", state) << true << false << true << earlier;
        QTest::addRow("https to http, %s", state) << true << true << true << earlier;
        QTest::addRow("http to https, %s", state) << false << false << true << earlier;
        QTest::addRow("http to https to http, %s", state) << false << true << true << earlier;
        QTest::addRow("http to https with an untrusted certificate, %s", state) << false << false << false << earlier;
    }
}

// A download may move up to https, never from https back to plain http,
// whether it started there or reached it by a redirect.
void tst_Https::redirects()
{
    QFETCH(bool, secureBuild);
    QFETCH(bool, backToPlain);
    QFETCH(bool, trusted);
    QFETCH(bool, earlier);
    const TestCertificates *certificates = sharedCertificates();
    if (!certificates) {
        QSKIP(qPrintable(whyNoTlsServer()));
    }
    QVERIFY2(certificates->errorString().isEmpty(), qPrintable(certificates->errorString()));
    MiniHttpServer secure(certificates->server(Server::Loopback));
    // An https build starts at the secure server. An http build gets no adjustment and starts at
    // the test's own plain server, which is told below to redirect to the secure one.
    StepThree test(trusted ? trusting(certificates->authority()) : quickRetries(),
                   secureBuild ? hostOf(secure) : QString(), {}, secureBuild ? https : AdjustServices());
    const QByteArray package = zipPackage(20'000, 4);
    if (!secureBuild) {
        test.server.setResponse("/update.zip", MiniHttpServer::redirect(302, secure.url("/update.zip").toEncoded()));
    }
    // The plain server has the package too: only the refusal keeps it out.
    test.server.setResponse("/plain.zip", MiniHttpServer::ok(package));
    secure.setResponse("/files/update.zip", MiniHttpServer::ok(package));
    // The relative target keeps the scheme and host of the secure server, so that route stays on
    // https; the absolute one names the plain server and leaves it.
    secure.setResponse("/update.zip",
                       MiniHttpServer::redirect(302, backToPlain ? test.server.url("/plain.zip").toEncoded()
                                                                 : QByteArray("/files/update.zip")));
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }

    test.update();

    // This comes first because the untrusted rows have backToPlain false and would otherwise be
    // judged as successes.
    if (!trusted) {
        // The handshake fails before any request is sent.
        verifyFailed(test.page(), QStringLiteral("the server's certificate is not trusted"));
        verifyKept(test, earlier);
        QCOMPARE(secure.requestCount("/update.zip"), 0);
        return;
    }
    // Exactly one request, also when the redirect is refused: the refusal is final and is not
    // tried again.
    QCOMPARE(secure.requestCount("/update.zip"), 1);
    if (!backToPlain) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), package);
        QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
        return;
    }
    verifyFailed(test.page(), QStringLiteral("insecure redirect refused"));
    QCOMPARE(explanation(test.page()), QStringLiteral("The download server's answer could not be used: insecure "
                                                      "redirect refused. Click Update to try again later."));
    verifyKept(test, earlier);
    // The package was there to fetch, so a count of zero shows that the refusal came before the
    // plain address was asked, not after its answer.
    QCOMPARE(test.server.requestCount("/plain.zip"), 0);
}

// Covers a failed handshake that is not about a certificate: the other side does not speak TLS. No
// certificates are needed, so the test asks QSslSocket directly for TLS support.
void tst_Https::plainServerAtTheSecureAddress()
{
    if (!QSslSocket::supportsSsl()) {
        QSKIP("no TLS backend available");
    }
    if (runningUnderWine()) {
        QSKIP("under Wine's Schannel a plain-HTTP answer to the TLS greeting ends as the connection closing, not as "
              "a failed handshake");
    }
    // A plain HTTP server takes the client's TLS greeting for a bad request,
    // as web servers do, and says so in plain text.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
        // One signal can stand for several waiting connections, so the loop takes them until none
        // is left. The server shares the test's thread and answers while test.update() turns the
        // event loop.
        while (QTcpSocket *socket = plain.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                // The greeting may arrive in several pieces. After the first one the socket is
                // already closing, and a second answer must not be written to it.
                if (socket->state() != QAbstractSocket::ConnectedState) {
                    return;
                }
                socket->write(MiniHttpServer::status(400, "Bad Request", "bad request").head + "bad request");
                // Closes after the pending bytes are written, so the client still receives the
                // whole answer.
                socket->disconnectFromHost();
            });
        }
    });
    StepThree test(quickRetries(), QStringLiteral("127.0.0.1:%1").arg(plain.serverPort()), {}, https);
    writeFile(test.zipPath(), earlierPackage);

    test.update();

    const QString explained = QStringLiteral(
        "The download failed: the secure connection could not be set up. Click Update to try again later.");
    verifyFailed(test.page(), explained);
    QCOMPARE(explanation(test.page()), explained);
    // The earlier package was written before the update, so it must still be there unchanged.
    verifyKept(test, true);
}

QTEST_MAIN(tst_Https)
#include "tst_https.moc"
