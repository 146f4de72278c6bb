#include "platform/inet.h"
#include "support/memory_sink.h"
#include "support/mini_http_server.h"
#include "support/quick_retries.h"
#include "support/tls.h"
#include "support/transfer_log.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using vantrel::Inet;
using vantrel::InetSettings;
using vantrel::Result;
using vantrel::test::MemorySink;
using vantrel::test::MiniHttpServer;
using vantrel::test::quickRetries;
using vantrel::test::sharedCertificates;
using vantrel::test::TestCertificates;
using vantrel::test::TransferLog;
using vantrel::test::trusting;
using vantrel::test::whyNoTlsServer;
using Kind = Result::Kind;

Q_DECLARE_METATYPE(MiniHttpServer::Response)
Q_DECLARE_METATYPE(MiniHttpServer::Responder)
Q_DECLARE_METATYPE(Result::Kind)

namespace {

// Every byte depends on its position, so a lost, doubled or shifted chunk shows.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char((i * 31 + i / 251) % 256);
    }
    return bytes;
}

// Runs OpenURL into a sink that holds at most capacity bytes, and hands back
// either the body or the failure.
struct Outcome
{
    QByteArray body;
    std::optional<Result> failure;
};

Outcome fetch(Inet &inet, const QUrl &url, qint64 capacity = -1)
{
    Outcome outcome;
    MemorySink sink(capacity);
    const Result result = inet.OpenURL(url.toString(), sink);
    if (result) {
        outcome.body = sink.body;
    } else {
        outcome.failure = result;
    }
    return outcome;
}

// Calls action on every turn of the event loop once condition holds, once.
void whenever(QObject *context, std::function<bool()> condition, std::function<void()> action)
{
    auto *poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, condition, action] {
        if (condition()) {
            poll->stop();
            poll->deleteLater();
            action();
        }
    });
    poll->start(0);
}

} // namespace

class tst_Inet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcomes_data();
    void outcomes();
    void bodyReachesTheSinkInBoundedPieces_data();
    void bodyReachesTheSinkInBoundedPieces();
    void firstByteDeadlineSpansRedirects_data();
    void firstByteDeadlineSpansRedirects();
    void secureServerOfferingHttp2IsAnsweredInHttp11();
    void logTellsEachTry_data();
    void logTellsEachTry();

    void busyControlFailsAtOnceAndFirstTransferGoesOn();
    void cancelEndsSlowTransfer();
    void timersRunWhileWaiting();
    void destroyingControlWhileWaitingCancels();

private:
    std::unique_ptr<MiniHttpServer> m_server;
    vantrel::test::ClosingServer *m_closing = nullptr;
};

void tst_Inet::initTestCase()
{
    vantrel::test::clearProxyVariables();
    m_closing = new vantrel::test::ClosingServer(this);
    QVERIFY(m_closing->isListening());
}

void tst_Inet::init()
{
    m_server = std::make_unique<MiniHttpServer>();
    QVERIFY(m_server->isListening());
    m_server->setResponse("/moved", MiniHttpServer::redirect(302, "/update.zip"));
    m_server->setResponse("/loop", MiniHttpServer::redirect(301, "/loop"));
}

void tst_Inet::cleanup()
{
    m_server.reset();
    // Released replies are deleted late; deleting them now lets the sanitizer
    // build catch a reply that outlived its manager.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void tst_Inet::outcomes_data()
{
    QTest::addColumn<QString>("target");                  // a path on the test server, or a whole address
    QTest::addColumn<MiniHttpServer::Response>("script"); // what the server sends for /update.zip
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<qint64>("lowSpeedBytes"); // a second, over one second; -1 in the helpers: the default
    QTest::addColumn<qint64>("capacity");      // of the sink, the disk it stands for; -1: no bound
    QTest::addColumn<int>("budgetMs");         // for tries that bring no byte of the package
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("tries"); // requests made for the package

    using R = MiniHttpServer;
    const qint64 lowSpeed = InetSettings().lowSpeedBytes;
    const int budget = int(InetSettings().noProgressBudget.count());
    const auto succeeds
        = [&](const char *name, const QString &target, const R::Response &script, const QByteArray &body,
              qint64 capacity = -1, int timeoutMs = 60'000, qint64 lowSpeedBytes = -1) {
              QTest::newRow(name) << target << script << timeoutMs << (lowSpeedBytes == -1 ? lowSpeed : lowSpeedBytes)
                                  << capacity << budget << body << false << Kind::Network << QString() << 1;
          };
    const auto failsAfter
        = [&](int tries, const char *name, const QString &target, const R::Response &script, Kind kind,
              const QString &reason, int timeoutMs, qint64 capacity, qint64 lowSpeedBytes, int budgetMs = -1) {
              QTest::newRow(name) << target << script << timeoutMs << (lowSpeedBytes == -1 ? lowSpeed : lowSpeedBytes)
                                  << capacity << (budgetMs < 0 ? budget : budgetMs) << QByteArray() << true << kind
                                  << reason << tries;
          };
    // Ends at the first try.
    const auto fails
        = [&](const char *name, const QString &target, const R::Response &script, Kind kind, const QString &reason,
              int timeoutMs = 60'000, qint64 capacity = -1, qint64 lowSpeedBytes = -1) {
              failsAfter(1, name, target, script, kind, reason, timeoutMs, capacity, lowSpeedBytes);
          };
    // The line's fault or a busy server: tried again, each time alike.
    const auto failsEachTry = [&](const char *name, const QString &target, const R::Response &script, Kind kind,
                                  const QString &reason, int timeoutMs = 60'000, qint64 lowSpeedBytes = -1) {
        failsAfter(1 + InetSettings().retries, name, target, script, kind, reason, timeoutMs, -1, lowSpeedBytes);
    };

    const QString package = QStringLiteral("/update.zip");
    const QByteArray small = pattern(5000);
    const QByteArray large = pattern((3 << 20) + 17); // several read chunks
    const QString invalid = QStringLiteral("the server's answer was not valid HTTP");

    succeeds("body with length", package, R::ok(small), small);
    succeeds("body without length", package, R::okWithoutLength(small), small);
    succeeds("large body with length", package, R::ok(large), large);
    succeeds("large chunked body", package, R::chunked(large, 100'000), large);
    succeeds("empty body", package, R::ok({}), {});
    succeeds("body exactly filling the disk, announced", package, R::ok(small), small, small.size());
    succeeds("body exactly filling the disk, unannounced", package, R::okWithoutLength(small), small, small.size());
    succeeds("redirect followed", QStringLiteral("/moved"), R::ok(small), small);

    // A package is stored as the server sent it, even when labelled as compressed.
    const QByteArray gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x48\x4c\xce\x4e\x4c\x4f\x55\x48\xaa"
                             "\x2c\x49\x2d\xd6\x51\x28\x4e\xcd\x2b\x51\x48\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d"
                             "\x01\x00\x2d\xef\x09\xbc\x1e\x00\x00\x00",
                             50);
    const R::Response compressed{
        R::head(200, "OK", {{"Content-Encoding", "gzip"}, {"Content-Length", QByteArray::number(gzipped.size())}}),
        gzipped};
    succeeds("compressed body kept as sent", package, compressed, gzipped);

    // Each gap is far shorter than the time-out, the whole transfer longer
    // than it and than the low-speed window: a steady 5 KiB/s line, with 100
    // bytes a second asked for.
    R::Response slow = R::ok(pattern(7500));
    slow.pieceBytes = 25;
    slow.pieceInterval = 5ms;
    succeeds("steady slow line outlasting the time-out", package, slow, slow.body, -1, 500, 100);

    // Of the answers with a body, 206 carries the document as well as 200,
    // when it names no part of it or all of it.
    succeeds("206 with a body", package,
             {R::head(206, "Partial Content", {{"Content-Length", QByteArray::number(small.size())}}), small}, small);
    const QByteArray wholeRange
        = "bytes 0-" + QByteArray::number(small.size() - 1) + '/' + QByteArray::number(small.size());
    succeeds("206 naming the whole body", package,
             {R::head(206, "Partial Content",
                      {{"Content-Range", wholeRange}, {"Content-Length", QByteArray::number(small.size())}}),
              small},
             small);
    // libcurl's receive buffer holds a head up to its end; one of 60 KiB in
    // all is still an answer.
    QByteArray headerLines;
    while (headerLines.size() < 60 * 1024) {
        headerLines += "X-Filler: " + QByteArray(60, 'f') + "\r\n";
    }
    succeeds("head of 60 KiB", package, {"HTTP/1.1 200 OK\r\n" + headerLines + "Connection: close\r\n\r\n", small},
             small);

    fails("404", package, R::status(404, "Not Found", "no such file"), Kind::Http, "HTTP 404 Not Found");
    // The whole package was asked for: a part of it is the wrong answer.
    const QByteArray rest = small.mid(1000);
    fails("206 from byte 1000 to a request for the whole", package,
          {R::head(206, "Partial Content",
                   {{"Content-Range",
                     "bytes 1000-" + QByteArray::number(small.size() - 1) + '/' + QByteArray::number(small.size())},
                    {"Content-Length", QByteArray::number(rest.size())}}),
           rest},
          Kind::InvalidAnswer, "the server sent only part of the package");
    fails("500", package, R::status(500, "Internal Server Error"), Kind::Http, "HTTP 500 Internal Server Error");
    fails("server's own reason phrase", package, R::status(404, "Nothing Here"), Kind::Http, "HTTP 404 Nothing Here");
    failsEachTry("empty reason phrase", package,
                 {"HTTP/1.1 503 \r\nConnection: close\r\nContent-Length: 0\r\n\r\n", {}}, Kind::Http,
                 "HTTP 503 Service Unavailable");
    // The phrase is the server's own text: the page gets a short line of it,
    // decoded as Latin-1, without control or format characters.
    fails("reason phrase of 16 KB", package, R::status(500, QByteArray("word ").repeated(3200)), Kind::Http,
          "HTTP 500 " + QStringList(20, QStringLiteral("word")).join(u' ') + QChar(0x2026));
    fails("ESC, a tab and a soft hyphen in the reason phrase", package, R::status(404, "Not\t Fo\xadund\x1b[31m"),
          Kind::Http, "HTTP 404 Not Found[31m");
    fails("NUL in the reason phrase", package, R::status(404, QByteArray("Not\0Found", 9)), Kind::InvalidAnswer,
          invalid);
    fails("UTF-8 with a right-to-left override in the reason phrase", package,
          R::status(404, "Nicht \xe2\x80\xae gefunden"), Kind::Http,
          QString::fromUtf8("HTTP 404 Nicht \u00e2\u00ae gefunden"));
    fails("phrase of control characters only", package, R::status(404, "\x01\x02\x7f"), Kind::Http,
          "HTTP 404 Not Found");

    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString refusedUrl = QStringLiteral("http://127.0.0.1:%1/update.zip").arg(closed.serverPort());
    closed.close();
    fails("refused", refusedUrl, R::ok(small), Kind::Refused, "connection refused");
    fails("host not found", QStringLiteral("http://vantrel-update.invalid/update.zip"), R::ok(small),
          Kind::HostNotFound, "host not found");
    fails("redirect loop", QStringLiteral("/loop"), R::ok(small), Kind::Redirect, "too many redirects");
    // libcurl refuses a negative low speed: no request goes out with it.
    fails("a setting that libcurl refuses", QStringLiteral("/never-asked"), R::ok(small), Kind::Network,
          "the network library refused a setting", 60'000, -1, -2);

    failsEachTry("length larger than body", package, R::truncated(small, 1000), Kind::ClosedEarly,
                 "connection closed early");
    failsEachTry("reset mid-body", package, R::truncated(small, 1000, R::Then::Reset), Kind::ClosedEarly,
                 "connection closed early");

    // An error page without a length that goes on for far longer than the
    // time-out and then stalls: only its status counts, at once.
    R::Response endlessError{R::head(500, "Internal Server Error"), pattern(200'000)};
    endlessError.pieceBytes = 1000;
    endlessError.then = R::Then::Hold;
    fails("500 with an endless body", package, endlessError, Kind::Http, "HTTP 500 Internal Server Error", 500);

    // A byte every 20 ms never lets the 500 ms time-out pass in silence, but
    // stays below 100 bytes a second for longer than the low-speed window.
    R::Response drip = R::ok(pattern(600));
    drip.pieceBytes = 1;
    drip.pieceInterval = 20ms;
    failsEachTry("drip of a byte at a time", package, drip, Kind::TimedOut, "too slow", 500, 100);

    fails("HTTP/0.9 answer", package, {"PK\x03\x04 a body with no status line before it", {}}, Kind::InvalidAnswer,
          invalid);
    fails("garbage status line", package, {"HELLO THERE\r\nConnection: close\r\n\r\n", small}, Kind::InvalidAnswer,
          invalid);
    fails("204 with a body", package, {R::head(204, "No Content", {{"Content-Length", "5000"}}), small}, Kind::Http,
          "HTTP 204 No Content");
    fails("205 without a body", package, {R::head(205, "Reset Content"), {}}, Kind::Http, "HTTP 205 Reset Content");
    fails("202 with a body", package, R::status(202, "Accepted", small), Kind::Http, "HTTP 202 Accepted");
    fails("101 without an upgrade", package, {"HTTP/1.1 101 Switching Protocols\r\n\r\n", small}, Kind::Http,
          "HTTP 101 Switching Protocols");
    fails("status out of range", package, {R::head(2000, "OK", {{"Content-Length", "5000"}}), small},
          Kind::InvalidAnswer, invalid);
    fails("204 without a body", package, {R::head(204, "No Content"), {}}, Kind::Http, "HTTP 204 No Content");

    const QString noAnswer = QStringLiteral("the server closed without answering");
    failsEachTry("close on accept", m_closing->url("/update.zip").toString(), R::ok(small), Kind::ClosedEarly,
                 noAnswer);
    failsEachTry("close after the request", package, {}, Kind::ClosedEarly, noAnswer);
    failsEachTry("reset before any answer", package, {{}, {}, -1, R::Then::Reset}, Kind::ClosedEarly, noAnswer);

    // A head larger than 64 KiB in all ends the transfer at once, however its
    // lines come: one endless line, or endless short ones.
    const QString headTooLong = QStringLiteral("the server's answer has too long a head");
    R::Response longLine{"HTTP/1.1 200 OK\r\nX-Filler: ", QByteArray(1 << 20, 'f'), -1, R::Then::Hold};
    fails("header line of 1 MiB", package, longLine, Kind::InvalidAnswer, headTooLong);
    R::Response endlessLines{"HTTP/1.1 200 OK\r\n", headerLines.repeated(4), -1, R::Then::Hold, 8192};
    fails("endless header lines", package, endlessLines, Kind::InvalidAnswer, headTooLong);
    R::Response endlessHints{
        {},
        QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n").repeated(5000),
        -1,
        R::Then::Hold,
        8192};
    fails("endless 103 answers", package, endlessHints, Kind::InvalidAnswer, headTooLong);

    // The chunk's size is taken as it comes; its bytes go to the sink as they
    // arrive, never held whole.
    const R::Response hugeChunk{R::head(200, "OK", {{"Transfer-Encoding", "chunked"}}),
                                "7fffffffffffffff\r\n" + pattern(200'000)};
    failsEachTry("one chunk announced as 2^63-1 bytes, cut off", package, hugeChunk, Kind::ClosedEarly,
                 "connection closed early");

    failsEachTry("never answers", package, R::silent(), Kind::TimedOut, "timed out", 200);
    failsEachTry("stalls mid-body", package, R::truncated(small, 1000, R::Then::Hold), Kind::TimedOut, "timed out",
                 200);
    // Silence outlasting the low-speed window before the time-out: libcurl's
    // low-speed rule ends each try, and a line without a byte in the window
    // is silent, not slow.
    failsEachTry("never answers, the low-speed window passing first", package, R::silent(), Kind::TimedOut, "timed out",
                 2000);
    failsEachTry("silent after its head, the low-speed window passing first", package,
                 {R::head(200, "OK", {{"Content-Length", "5000"}}), {}, -1, R::Then::Hold}, Kind::TimedOut, "timed out",
                 2000);
    failsEachTry("silent after a 100, the low-speed window passing first", package,
                 {"HTTP/1.1 100 Continue\r\n\r\n", {}, -1, R::Then::Hold}, Kind::TimedOut, "timed out", 2000);
    failsEachTry("silent after a redirect, the low-speed window passing first", QStringLiteral("/moved"), R::silent(),
                 Kind::TimedOut, "timed out", 2000);

    // Tries that bring no byte of the package share one budget: the second
    // try is cut short when it runs out, and no third is made.
    failsAfter(2, "never answers, tries without a byte running out of their budget", package, R::silent(),
               Kind::TimedOut, "timed out", 500, -1, -1, 800);
    // Tries that each bring bytes keep the rule of the line's faults, however
    // long they take in all.
    failsAfter(1 + InetSettings().retries, "stalls mid-body each try, longer in all than the budget", package,
               R::truncated(small, 1000, R::Then::Hold), Kind::TimedOut, "timed out", 300, -1, -1, 600);

    // The disk is the one bound on a package's size.
    const QString full = QString::fromLatin1(MemorySink::fullReason);
    fails("larger than the disk, announced", package, R::ok(small), Kind::Write, full, 60'000, small.size() - 1);
    fails("larger than the disk, unannounced", package, R::okWithoutLength(large), Kind::Write, full, 60'000,
          large.size() - 1);
    fails("larger than the disk, chunked", package, R::chunked(small, 100), Kind::Write, full, 60'000, 2000);
}

void tst_Inet::outcomes()
{
    QFETCH(QString, target);
    QFETCH(MiniHttpServer::Response, script);
    QFETCH(int, timeoutMs);
    QFETCH(qint64, lowSpeedBytes);
    QFETCH(qint64, capacity);
    QFETCH(int, budgetMs);
    QFETCH(QByteArray, body);
    QFETCH(bool, fails);
    QFETCH(Kind, kind);
    QFETCH(QString, reason);
    QFETCH(int, tries);

    m_server->setResponse("/update.zip", script);
    Inet inet;
    InetSettings settings = quickRetries();
    settings.requestTimeout = std::chrono::milliseconds(timeoutMs);
    settings.lowSpeedBytes = lowSpeedBytes;
    // A short window, so that a row below the low speed ends soon.
    settings.lowSpeedTime = 1s;
    settings.noProgressBudget = std::chrono::milliseconds(budgetMs);
    inet.setSettings(settings);

    const QUrl url = target.startsWith(u'/') ? m_server->url(target.toLatin1()) : QUrl(target);
    const Outcome outcome = fetch(inet, url, capacity);

    QCOMPARE(outcome.failure.has_value(), fails);
    if (fails) {
        QCOMPARE(outcome.failure->errorString(), reason);
        QCOMPARE(int(outcome.failure->kind()), int(kind));
        QCOMPARE(outcome.failure->tries(), tries);
    } else {
        QCOMPARE(outcome.body.size(), body.size());
        QVERIFY(outcome.body == body);
    }
    if (url == m_server->url("/update.zip")) {
        QCOMPARE(m_server->requestCount("/update.zip"), tries);
    }
    QCOMPARE(m_server->requestCount("/never-asked"), 0);
    QVERIFY(!inet.StillExecuting());
}

void tst_Inet::bodyReachesTheSinkInBoundedPieces_data()
{
    QTest::addColumn<MiniHttpServer::Response>("script");
    const QByteArray body = pattern((3 << 20) + 17);
    QTest::newRow("with a length") << MiniHttpServer::ok(body);
    QTest::newRow("one chunk") << MiniHttpServer::chunked(body, body.size());
    QTest::newRow("ended by the close") << MiniHttpServer::okWithoutLength(body);
}

void tst_Inet::bodyReachesTheSinkInBoundedPieces()
{
    QFETCH(MiniHttpServer::Response, script);
    const QByteArray body = pattern((3 << 20) + 17);
    m_server->setResponse("/update.zip", script);
    Inet inet;
    InetSettings settings = quickRetries();
    settings.receiveBytes = 16 * 1024;
    settings.readBytes = 256 * 1024;
    inet.setSettings(settings);
    MemorySink sink;

    QVERIFY(inet.OpenURL(m_server->url("/update.zip").toString(), sink).ok());

    QVERIFY(sink.body == body);
    // Gathered into writes of about readBytes, and never held whole,
    // whatever the framing.
    QVERIFY2(sink.largestWrite <= settings.readBytes + settings.receiveBytes,
             qPrintable(QString::number(sink.largestWrite)));
    QVERIFY2(sink.writes <= body.size() / settings.readBytes + 1, qPrintable(QString::number(sink.writes)));
}

void tst_Inet::firstByteDeadlineSpansRedirects_data()
{
    QTest::addColumn<int>("firstByteMs");
    QTest::addColumn<bool>("fails");
    QTest::newRow("deadline before the package's first byte") << 300 << true;
    QTest::newRow("deadline after the package's first byte") << 10'000 << false;
}

void tst_Inet::firstByteDeadlineSpansRedirects()
{
    QFETCH(int, firstByteMs);
    QFETCH(bool, fails);
    // Five redirects and the package, each answered after 100 ms, far within
    // the time-out: only the deadline for the whole way to the body ends it.
    QByteArray from = "/update.zip";
    for (int hop = 1; hop <= 5; ++hop) {
        const QByteArray to = "/hop" + QByteArray::number(hop);
        MiniHttpServer::Response redirect = MiniHttpServer::redirect(302, to);
        redirect.delay = 100ms;
        m_server->setResponse(from, redirect);
        from = to;
    }
    MiniHttpServer::Response package = MiniHttpServer::ok(pattern(1000));
    package.delay = 100ms;
    m_server->setResponse(from, package);
    Inet inet;
    InetSettings settings = quickRetries();
    settings.requestTimeout = 2s;
    settings.firstByteTimeout = std::chrono::milliseconds(firstByteMs);
    inet.setSettings(settings);

    const Outcome outcome = fetch(inet, m_server->url("/update.zip"));

    QCOMPARE(outcome.failure.has_value(), fails);
    if (fails) {
        QCOMPARE(int(outcome.failure->kind()), int(Kind::TimedOut));
        QCOMPARE(outcome.failure->errorString(), QStringLiteral("timed out"));
        QCOMPARE(m_server->requestCount("/hop5"), 0);
    } else {
        QVERIFY(outcome.body == package.body);
    }
}

void tst_Inet::secureServerOfferingHttp2IsAnsweredInHttp11()
{
    const TestCertificates *certificates = sharedCertificates();
    if (!certificates) {
        QSKIP(qPrintable(whyNoTlsServer()));
    }
    QVERIFY2(certificates->errorString().isEmpty(), qPrintable(certificates->errorString()));
    // The server would pick HTTP/2 if the client offered it, and then read
    // its preface as a request it does not know.
    QSslConfiguration tls = certificates->server(TestCertificates::Server::Loopback);
    tls.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
    MiniHttpServer secure(tls);
    const QByteArray body = pattern(50'000);
    secure.setResponse("/update.zip", MiniHttpServer::ok(body));
    Inet inet;
    inet.setSettings(trusting(certificates->authority()));

    const Outcome outcome = fetch(inet, secure.url("/update.zip"));

    QVERIFY2(!outcome.failure, outcome.failure ? qPrintable(outcome.failure->errorString()) : "");
    QVERIFY(outcome.body == body);
    QCOMPARE(secure.requestCount("/update.zip"), 1);
}

void tst_Inet::logTellsEachTry_data()
{
    QTest::addColumn<MiniHttpServer::Responder>("responder");
    QTest::addColumn<QStringList>("expected"); // one pattern a line, in order
    using R = MiniHttpServer;
    const QByteArray body = pattern(5000);
    const QString address = QStringLiteral(R"(^GET http://127\.0\.0\.1:\d+/update\.zip straight to the server$)");

    const R::Responder resumed = [body](const R::Request &request, int index) {
        if (index == 0) {
            R::Response cut{R::head(200, "OK", {{"ETag", "\"v1\""}, {"Content-Length", "5000"}}), body};
            cut.sendBytes = 3000;
            return cut;
        }
        if (request.header("Range") != "bytes=3000-" || request.header("If-Range") != "\"v1\"") {
            return R::status(400, "Bad Request");
        }
        return R::Response{
            R::head(206, "Partial Content",
                    {{"ETag", "\"v1\""}, {"Content-Range", "bytes 3000-4999/5000"}, {"Content-Length", "2000"}}),
            body.mid(3000)};
    };
    QTest::newRow("resumed after a cut")
        << resumed
        << QStringList{address,
                       QStringLiteral(R"(^try 1: the whole package$)"),
                       QStringLiteral(R"(^try 1: HTTP/1\.1 200 OK$)"),
                       QStringLiteral(R"(^try 1 ended after 3000 bytes of the package \(0 to 3000 held\): )"
                                      R"(connection closed early \(libcurl: .+\)$)"),
                       QStringLiteral(R"(^try 2 in \d+ ms$)"),
                       QStringLiteral(R"(^try 2: the rest, from byte 3000 of 5000, if still "v1"$)"),
                       QStringLiteral(R"(^try 2: HTTP/1\.1 206 Partial Content$)"),
                       QStringLiteral(R"(^try 2 ended after 2000 bytes of the package \(3000 to 5000 held\): done$)")};

    // The page shortens a reason that does not fit it; the log has it whole.
    const QByteArray phrase = QByteArray("word ").repeated(40).trimmed();
    const QString reason
        = QRegularExpression::escape("HTTP 500 " + QStringList(20, QStringLiteral("word")).join(u' ') + QChar(0x2026));
    QTest::newRow("failed at once")
        << R::Responder([phrase](const R::Request &, int) { return R::status(500, phrase); })
        << QStringList{address, QStringLiteral(R"(^try 1: the whole package$)"),
                       QStringLiteral(R"(^try 1: HTTP/1\.1 500 (word ){19}word)") + QChar(0x2026) + u'$',
                       QStringLiteral(R"(^try 1 ended after 0 bytes of the package \(0 to 0 held\): )") + reason + u'$',
                       QStringLiteral(R"(^the download failed after 1 try: )") + reason + u'$'};
}

void tst_Inet::logTellsEachTry()
{
    QFETCH(MiniHttpServer::Responder, responder);
    QFETCH(QStringList, expected);
    m_server->setResponder("/update.zip", responder);
    Inet inet;
    inet.setSettings(quickRetries());
    const TransferLog log;

    fetch(inet, m_server->url("/update.zip"));

    const QStringList lines = TransferLog::lines();
    QCOMPARE(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QVERIFY2(QRegularExpression(expected[i]).match(lines[i]).hasMatch(),
                 qPrintable(QStringLiteral("line %1: %2").arg(i).arg(lines[i])));
    }
}

void tst_Inet::busyControlFailsAtOnceAndFirstTransferGoesOn()
{
    const QByteArray body = pattern(4000);
    MiniHttpServer::Response slow = MiniHttpServer::ok(body);
    slow.pieceBytes = 200;
    m_server->setResponse("/update.zip", slow);
    m_server->setResponse("/second", MiniHttpServer::ok("second"));

    Inet inet;
    std::optional<Outcome> nested;
    bool busyWhileNested = false;
    whenever(
        this, [&] { return m_server->requestCount("/update.zip") >= 1; },
        [&] {
            nested = fetch(inet, m_server->url("/second"));
            busyWhileNested = inet.StillExecuting();
        });

    const Outcome first = fetch(inet, m_server->url("/update.zip"));

    QVERIFY(nested);
    QVERIFY(nested->failure);
    QCOMPARE(int(nested->failure->kind()), int(Kind::Busy));
    QVERIFY(busyWhileNested);
    QCOMPARE(m_server->requestCount("/second"), 0);
    QVERIFY2(!first.failure, first.failure ? qPrintable(first.failure->errorString()) : "");
    QVERIFY(first.body == body);
    QVERIFY(!inet.StillExecuting());
}

void tst_Inet::cancelEndsSlowTransfer()
{
    MiniHttpServer::Response slow = MiniHttpServer::ok(pattern(100'000));
    slow.pieceBytes = 100;
    m_server->setResponse("/update.zip", slow);
    m_server->setResponse("/again", MiniHttpServer::ok("again"));

    Inet inet;
    QVERIFY(!inet.StillExecuting());
    inet.Cancel(); // idle: nothing happens

    bool executingBefore = false;
    bool executingAfter = true;
    whenever(
        this, [&] { return m_server->requestCount("/update.zip") >= 1; },
        [&] {
            executingBefore = inet.StillExecuting();
            inet.Cancel();
            executingAfter = inet.StillExecuting();
            inet.Cancel(); // a second cancel finds the control idle
        });

    const Outcome cancelled = fetch(inet, m_server->url("/update.zip"));
    QVERIFY(cancelled.failure);
    QCOMPARE(int(cancelled.failure->kind()), int(Kind::Cancelled));
    QCOMPARE(cancelled.failure->errorString(), QStringLiteral("cancelled"));
    QVERIFY(executingBefore);
    QVERIFY(!executingAfter);
    QVERIFY(!inet.StillExecuting());

    // The control is free again.
    const Outcome again = fetch(inet, m_server->url("/again"));
    QVERIFY2(!again.failure, again.failure ? qPrintable(again.failure->errorString()) : "");
    QCOMPARE(again.body, QByteArray("again"));
}

void tst_Inet::timersRunWhileWaiting()
{
    // The server never answers, so the transfer can only end because the ticks
    // ran; were they blocked, it would end by the time-out instead.
    m_server->setResponse("/update.zip", MiniHttpServer::silent());
    Inet inet;
    InetSettings settings = quickRetries();
    settings.requestTimeout = 30s;
    inet.setSettings(settings);

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (++ticks == 3) {
            ticker.stop();
            inet.Cancel();
        }
    });
    ticker.start(1);

    const Outcome outcome = fetch(inet, m_server->url("/update.zip"));
    QCOMPARE(ticks, 3);
    QVERIFY(outcome.failure);
    QCOMPARE(int(outcome.failure->kind()), int(Kind::Cancelled));
}

void tst_Inet::destroyingControlWhileWaitingCancels()
{
    MiniHttpServer::Response slow = MiniHttpServer::ok(pattern(100'000));
    slow.pieceBytes = 100;
    m_server->setResponse("/update.zip", slow);

    auto *inet = new Inet;
    QPointer<Inet> guard(inet);
    whenever(
        this, [&] { return m_server->requestCount("/update.zip") >= 1; }, [&] { delete inet; });

    const Outcome outcome = fetch(*inet, m_server->url("/update.zip"));
    QVERIFY(!guard);
    QVERIFY(outcome.failure);
    QCOMPARE(int(outcome.failure->kind()), int(Kind::Cancelled));
    QCOMPARE(outcome.failure->errorString(), QStringLiteral("cancelled"));
}

QTEST_GUILESS_MAIN(tst_Inet)

#include "tst_inet.moc"
