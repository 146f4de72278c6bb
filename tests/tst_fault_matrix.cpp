#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/step_three.h"
#include "support/tls.h"
#include "support/zip_archives.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::test;

namespace {

// What the server answers, path by path.
using Script = QList<QPair<QByteArray, MiniHttpServer::Response>>;

} // namespace

Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(MiniHttpServer::Response)

namespace {

const QByteArray earlierPackage = zipPackage(1000, 7);

// The update.zip a failed download must leave: the earlier one, or none.
void verifyKept(const StepThree &test, bool earlier)
{
    QCOMPARE(QFileInfo::exists(test.zipPath()), earlier);
    if (earlier) {
        QCOMPARE(readFile(test.zipPath()), earlierPackage);
    }
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
}

// An address on loopback where nothing listens.
QByteArray closedPortUrl()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    return "http://127.0.0.1:" + QByteArray::number(closed.serverPort()) + "/update.zip";
}

Script chain(int hops, const MiniHttpServer::Response &end)
{
    Script script;
    QByteArray from = "/update.zip";
    for (int hop = 1; hop <= hops; ++hop) {
        const QByteArray to = "/hop" + QByteArray::number(hop);
        script.append({from, MiniHttpServer::redirect(302, to)});
        from = to;
    }
    script.append({from, end});
    return script;
}

} // namespace

class tst_FaultMatrix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void answers_data();
    void answers();
    void redirects_data();
    void redirects();
    void secureRedirects_data();
    void secureRedirects();
    void cancelSlowBodyAfterARedirect();

private:
    std::optional<TestCertificates> m_certificates;
};

void tst_FaultMatrix::initTestCase()
{
    clearProxyVariables();
    if (whyNoTlsServer().isEmpty()) {
        m_certificates.emplace();
    }
}

void tst_FaultMatrix::cleanup()
{
    verifyNoWindowLeft();
}

void tst_FaultMatrix::answers_data()
{
    QTest::addColumn<MiniHttpServer::Response>("response"); // to /update.zip
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("failure"); // empty: the body arrives as the package

    using R = MiniHttpServer;
    // A package whose last entry is an archive of its own, as a .jar or a
    // .docx is: cut right after that archive, the body ends in an end record.
    const QByteArray inner = zipArchive({{"lib/a.class", zipPackage(3000, 2)}, {"lib/b.class", zipPackage(900, 3)}});
    const QByteArray package = zipArchive({{"readme.txt", zipPackage(500, 4)}, {"plugin.jar", inner}});
    const QByteArray cut = package.left(endOfLastInnerArchive(package));
    ZipLayout selfExtracting;
    selfExtracting.stub = "MZ" + zipPackage(4000, 5);
    const QByteArray forged = QByteArray("PK\x03\x04", 4) + zipPackage(64, 6).mid(30, 64) + zipArchive({});

    struct Case
    {
        const char *name;
        R::Response response;
        QString failure;
    };
    const Case cases[] = {
        {"no length, cut right after an inner archive", R::okWithoutLength(cut), "connection closed early"},
        {"invalid length, cut right after an inner archive",
         {R::head(200, "OK", {{"Content-Length", "12x4"}}), cut},
         "connection closed early"},
        {"forged end record", R::ok(forged), "connection closed early"},
        {"self-extracting archive", R::ok(zipArchive({{"setup.bin", zipPackage(8000, 7)}}, selfExtracting)), {}},
        // Informational answers come before the real one and are skipped.
        {"103 Early Hints before the 200",
         {"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" + R::head(200, "OK"),
          zipPackage(2000, 8)},
         {}},
        {"102 Processing twice before the 200",
         {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + R::head(200, "OK"), zipPackage(2000, 9)},
         {}},
    };
    for (const Case &c : cases) {
        for (bool earlier : {false, true}) {
            QTest::addRow("%s, %s", c.name, earlier ? "earlier package" : "no earlier package")
                << c.response << earlier << c.failure;
        }
    }
}

void tst_FaultMatrix::answers()
{
    QFETCH(MiniHttpServer::Response, response);
    QFETCH(bool, earlier);
    QFETCH(QString, failure);
    StepThree test;
    test.server.setResponse("/update.zip", response);
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }

    click(test.page(), "cmdupdate");

    if (failure.isEmpty()) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), response.body);
        QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    } else {
        verifyFailed(test.page(), failure);
        verifyKept(test, earlier);
    }
}

void tst_FaultMatrix::redirects_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("failure");     // empty: the package arrives
    QTest::addColumn<QByteArray>("lastPath"); // requested once; empty: nothing to count

    const QByteArray package = zipPackage(20'000);
    const auto ok = MiniHttpServer::ok(package);
    using R = MiniHttpServer;
    struct Case
    {
        const char *name;
        Script script;
        QString failure;
        QByteArray lastPath;
    };
    const Case cases[] = {
        {"301 to another path",
         {{"/update.zip", R::redirect(301, "/files/update.zip")}, {"/files/update.zip", ok}},
         {},
         "/files/update.zip"},
        {"302 to another path",
         {{"/update.zip", R::redirect(302, "/files/update.zip")}, {"/files/update.zip", ok}},
         {},
         "/files/update.zip"},
        {"five redirects, the most followed", chain(5, ok), {}, "/hop5"},
        {"six redirects", chain(6, ok), "too many redirects", "/hop5"},
        {"redirect to itself", {{"/update.zip", R::redirect(301, "/update.zip")}}, "too many redirects", {}},
        {"loop between two paths",
         {{"/update.zip", R::redirect(302, "/mirror")}, {"/mirror", R::redirect(302, "/update.zip")}},
         "too many redirects",
         {}},
        {"redirect to a missing file",
         {{"/update.zip", R::redirect(302, "/gone.zip")}},
         "HTTP 404 Not Found",
         "/gone.zip"},
        {"redirect without a location",
         {{"/update.zip", {R::head(302, "Found", {{"Content-Length", "0"}}), {}}}},
         "HTTP 302 Found",
         "/update.zip"},
        {"redirect to a closed port", {{"/update.zip", R::redirect(302, closedPortUrl())}}, "connection refused", {}},
        {"redirect to a file: address",
         {{"/update.zip", R::redirect(302, "file:///etc/passwd")}},
         "redirect to an unsupported address",
         {}},
        {"redirect to an ftp: address",
         {{"/update.zip", R::redirect(302, "ftp://127.0.0.1/update.zip")}},
         "redirect to an unsupported address",
         {}},
        {"redirect to a data: address",
         {{"/update.zip", R::redirect(302, "data:application/zip;base64,UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==")}},
         "redirect to an unsupported address",
         {}},
        {"redirect to a malformed address",
         {{"/update.zip", R::redirect(302, "http://[::1/update.zip")}},
         "redirect to an unsupported address",
         {}},
        {"redirect to a truncated body",
         {{"/update.zip", R::redirect(302, "/files/update.zip")}, {"/files/update.zip", R::truncated(package, 3000)}},
         "connection closed early",
         "/files/update.zip"},
    };
    for (const Case &c : cases) {
        for (bool earlier : {false, true}) {
            QTest::addRow("%s, %s", c.name, earlier ? "earlier package" : "no earlier package")
                << c.script << earlier << c.failure << c.lastPath;
        }
    }
}

void tst_FaultMatrix::redirects()
{
    QFETCH(Script, script);
    QFETCH(bool, earlier);
    QFETCH(QString, failure);
    QFETCH(QByteArray, lastPath);
    StepThree test;
    for (const auto &[path, response] : script) {
        test.server.setResponse(path, response);
    }
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }

    click(test.page(), "cmdupdate");

    if (failure.isEmpty()) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), script.last().second.body);
        QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    } else {
        verifyFailed(test.page(), failure);
        verifyKept(test, earlier);
    }
    QCOMPARE(test.page().Dw_Url, QStringLiteral("http://127.0.0.1:%1/update.zip").arg(test.server.port()));
    // Qt may send a request a second time when the server closed the
    // connection just as it was about to be used again, so the server can
    // count a hop twice.
    if (!lastPath.isEmpty()) {
        QVERIFY(test.server.requestCount(lastPath) >= 1);
    }
    // A loop is given up, not followed for ever.
    QVERIFY(test.server.requestCount("/update.zip") <= 2 * (test.page().Inet1.object().settings().maxRedirects + 1));
}

void tst_FaultMatrix::secureRedirects_data()
{
    QTest::addColumn<bool>("backToPlain"); // the secure server sends the client back to plain http
    QTest::addColumn<bool>("trusted");     // the client trusts the secure server's certificate
    QTest::addColumn<bool>("earlier");
    for (bool earlier : {false, true}) {
        const char *state = earlier ? "earlier package" : "no earlier package";
        QTest::addRow("http to https, %s", state) << false << true << earlier;
        QTest::addRow("http to https to http, %s", state) << true << true << earlier;
        QTest::addRow("http to https with an untrusted certificate, %s", state) << false << false << earlier;
    }
}

void tst_FaultMatrix::secureRedirects()
{
    QFETCH(bool, backToPlain);
    QFETCH(bool, trusted);
    QFETCH(bool, earlier);
    if (const QString why = whyNoTlsServer(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    QVERIFY2(m_certificates->errorString().isEmpty(), qPrintable(m_certificates->errorString()));
    MiniHttpServer secure(m_certificates->server(TestCertificates::Server::Loopback));
    StepThree test(trusted ? trusting(m_certificates->authority()) : quickRetries());
    const QByteArray package = zipPackage(20'000, 3);
    test.server.setResponse("/update.zip", MiniHttpServer::redirect(302, secure.url("/update.zip").toEncoded()));
    if (backToPlain) {
        secure.setResponse("/update.zip", MiniHttpServer::redirect(302, test.server.url("/plain.zip").toEncoded()));
        test.server.setResponse("/plain.zip", MiniHttpServer::ok(package));
    } else {
        secure.setResponse("/update.zip", MiniHttpServer::ok(package));
    }
    if (earlier) {
        writeFile(test.zipPath(), earlierPackage);
    }

    click(test.page(), "cmdupdate");

    if (!trusted) {
        // The handshake fails before any request is sent.
        verifyFailed(test.page(), QStringLiteral("the server's certificate is not trusted"));
        verifyKept(test, earlier);
        QCOMPARE(secure.requestCount("/update.zip"), 0);
        return;
    }
    QCOMPARE(secure.requestCount("/update.zip"), 1);
    if (backToPlain) {
        verifyFailed(test.page(), QStringLiteral("insecure redirect refused"));
        verifyKept(test, earlier);
        QCOMPARE(test.server.requestCount("/plain.zip"), 0);
    } else {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), package);
        QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    }
}

void tst_FaultMatrix::cancelSlowBodyAfterARedirect()
{
    StepThree test;
    writeFile(test.zipPath(), earlierPackage);
    auto slow = MiniHttpServer::ok(zipPackage(200'000, 4));
    slow.pieceBytes = 100;
    test.server.setResponse("/update.zip", MiniHttpServer::redirect(302, "/files/update.zip"));
    test.server.setResponse("/files/update.zip", slow);
    test.set.fakes.messageBoxes.setNextAnswer(BoxAnswer::Yes);
    QString statusWhileArriving;
    once(
        &test.server,
        [&] { return test.page().Inet1.StillExecuting() && test.server.requestCount("/files/update.zip") >= 1; },
        [&] {
            statusWhileArriving = test.page().Label3.Caption();
            click(test.page(), "Cancel");
        });

    click(test.page(), "cmdupdate");

    QCOMPARE(statusWhileArriving, QStringLiteral("Please wait downloading update..."));
    QCOMPARE(test.set.fakes.messageBoxes.calls.size(), 1);
    QCOMPARE(test.set.fakes.messageBoxes.calls.first().prompt,
             QStringLiteral("Are you sure you want to cancel the update..."));
    QVERIFY(!test.page().isShown());
    QVERIFY(test.set->frmMenu.isShown());
    verifyCancelled(test.page());
    verifyKept(test, true);

    // The control is free again: the next walk through the wizard downloads.
    const QByteArray package = zipPackage(3000, 5);
    test.server.setResponse("/files/update.zip", MiniHttpServer::ok(package));
    test.reachStepThree();
    click(test.page(), "cmdupdate");
    verifyFinished(test.page());
    QCOMPARE(readFile(test.zipPath()), package);
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    QVERIFY(test.set.fakes.messageBoxes.failures.isEmpty());
}

QTEST_MAIN(tst_FaultMatrix)
#include "tst_fault_matrix.moc"
