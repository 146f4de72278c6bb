#include "support/cutting_relay.h"
#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/nginx_server.h"
#include "support/packages.h"
#include "support/quick_retries.h"
#include "support/step_three.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;
using namespace vantrel;
using namespace vantrel::test;

namespace {

// What the server answers, path by path.
using Script = QList<QPair<QByteArray, MiniHttpServer::Response>>;

// How the package's server answers one request, as a real one would: it
// honours a range when If-Range still names the package it holds.
struct Answer
{
    // Unframed: the rest without a length, ended by the close; Overlong: the
    // same, with bytes after the package's end. WithoutValidator and
    // OtherValidator: the rest of the package held now, whatever If-Range
    // names, without an ETag or Last-Modified or with its own. PartForTheWhole:
    // a 206 from half-way to any request.
    enum class Range {
        Honoured,
        Ignored,
        OtherOffset,
        OtherLength,
        Multipart,
        NotSatisfiable,
        Unframed,
        Overlong,
        WithoutValidator,
        OtherValidator,
        PartForTheWhole,
    };
    // Index into retryPackages, so 0 to 2; it also picks the validator that If-Range is compared
    // with.
    int package = 0;    // the package the server holds now, of the row's three
    // Counted from the start of the package, not of the answer, and always as a share of
    // retryPackages[0], whichever package is served.
    double cutAt = 1.0; // share of the package after which the connection is cut; 1: none
    // Matters when the request carries a range that the server accepts; a request for the whole
    // package is answered with a plain 200 whatever stands here.
    Range range = Range::Honoured;
    int status = 0; // other than 0: this status, with no package
    QByteArray retryAfter;
    // Acted on by the responder in retries(); answerFor does not look at it.
    bool goAway = false; // the server stops listening after this answer
};

// What the server names its packages by.
enum class Validator { StrongTag, WeakTag, LastModified, None };

struct RetryCase
{
    Validator validator = Validator::StrongTag;
    QList<Answer> answers; // one a request; the last goes on answering
    // Range and If-Range of each request; empty: the whole package asked.
    QList<QPair<QByteArray, QByteArray>> asked;
    int stored = -1;     // the package that becomes update.zip; -1: the earlier one stays
    QString explanation; // Label2 on a failure
    bool cancelInTheWait = false;
    // One letter for each wait between requests: q, made again at once; b,
    // after the backoff. Empty: the waits are not looked at.
    QByteArray waits;
};

} // namespace

// The macro specialises a Qt template, which has to happen at global scope; that is why the
// unnamed namespace is closed here and opened again below.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(MiniHttpServer::Response)
Q_DECLARE_METATYPE(RetryCase)

namespace {

// Made with other arguments than the packages the servers hand out, so a byte comparison shows
// whether a failed download touched the file.
const QByteArray earlierPackage = zipPackage(1000, 7);

// The update.zip a failed download must leave: the earlier one, or none.
void verifyKept(const StepThree &test, bool earlier)
{
    // A QCOMPARE that fails in a helper returns from the helper alone: the calling test is marked
    // as failed but goes on with its next line.
    QCOMPARE(QFileInfo::exists(test.zipPath()), earlier);
    if (earlier) {
        QCOMPARE(readFile(test.zipPath()), earlierPackage);
    }
    // Leftover files in the folder fail the test even when update.zip itself is right.
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
}

// An address on loopback where nothing listens.
QByteArray closedPortUrl()
{
    QTcpServer closed;
    // Port 0 lets the system pick a free port. The number is read while the server still listens;
    // its destructor then closes the port, so a later connection is refused.
    closed.listen(QHostAddress::LocalHost, 0);
    return "http://127.0.0.1:" + QByteArray::number(closed.serverPort()) + "/update.zip";
}

// The three packages of a retry row: two of the same size and layout, and
// a smaller one.
const QByteArray retryPackages[] = {zipPackage(300'000, 11), zipPackage(300'000, 12), zipPackage(70'000, 13)};

qint64 offsetAt(double share)
{
    // The cast drops the fraction. Server and expected Range headers both go through here, so a
    // cut at 0.3 and the request that resumes from it name the same byte.
    return qint64(share * double(retryPackages[0].size()));
}

// Gives the header value exactly as it is sent, quotes included: package 1 is "pkg-1" as a strong
// tag, W/"pkg-1" as a weak one, and a time of 10:01:00 as Last-Modified. The time has room for one
// digit, so it holds for packages 0 to 9. None gives an empty value, which answerFor takes as
// "send no validator".
QByteArray validatorOf(Validator validator, int package)
{
    switch (validator) {
    case Validator::StrongTag:
        return "\"pkg-" + QByteArray::number(package) + '"';
    case Validator::WeakTag:
        return "W/\"pkg-" + QByteArray::number(package) + '"';
    case Validator::LastModified:
        return "Tue, 01 Oct 2024 10:0" + QByteArray::number(package) + ":00 GMT";
    case Validator::None:
        break;
    }
    return {};
}

// The package's server for a retry row.
MiniHttpServer::Response answerFor(const RetryCase &row, const MiniHttpServer::Request &request, int index)
{
    using R = MiniHttpServer;
    const Answer &answer = row.answers.at(std::min<qsizetype>(index, row.answers.size() - 1));
    if (answer.status != 0) {
        R::Headers headers{{"Content-Length", "0"}};
        if (!answer.retryAfter.isEmpty()) {
            headers.emplaceBack("Retry-After", answer.retryAfter);
        }
        return {R::head(answer.status, answer.status == 503 ? "Service Unavailable" : "Not Found", headers), {}};
    }
    const QByteArray &package = retryPackages[answer.package];
    const QByteArray validator = validatorOf(row.validator, answer.package);
    R::Headers headers{{"Date", "Wed, 02 Oct 2024 10:00:00 GMT"}};
    if (row.validator == Validator::LastModified) {
        headers.emplaceBack("Last-Modified", validator);
    } else if (!validator.isEmpty()) {
        headers.emplaceBack("ETag", validator);
    }
    const QByteArray range = request.header("Range");
    const QByteArray ifRange = request.header("If-Range");
    const bool splices
        = answer.range == Answer::Range::WithoutValidator || answer.range == Answer::Range::OtherValidator;
    const bool partial = answer.range == Answer::Range::PartForTheWhole
                         || (answer.range != Answer::Range::Ignored && range.startsWith("bytes=") && range.endsWith('-')
                             && (ifRange.isEmpty() || ifRange == validator || splices));
    if (answer.range == Answer::Range::WithoutValidator) {
        headers.removeIf([](const auto &header) { return header.first == "ETag" || header.first == "Last-Modified"; });
    }
    qint64 from = answer.range == Answer::Range::PartForTheWhole ? offsetAt(0.5)
                  : partial                                      ? range.mid(6).chopped(1).toLongLong()
                                                                 : 0;
    const qint64 size = package.size();
    R::Response response;
    if (!partial) {
        headers.emplaceBack("Content-Length", QByteArray::number(size));
        response = {R::head(200, "OK", headers), package};
    } else {
        QByteArray body = package.mid(from);
        qint64 length = size;
        switch (answer.range) {
        case Answer::Range::OtherOffset:
            from /= 2;
            body = package.mid(from);
            break;
        case Answer::Range::OtherLength:
            length = size + 1;
            body += 'x';
            break;
        case Answer::Range::Overlong:
            body += QByteArray(1000, 'x');
            break;
        default:
            break;
        }
        const QByteArray contentRange = "bytes " + QByteArray::number(from) + '-' + QByteArray::number(length - 1) + '/'
                                        + QByteArray::number(length);
        if (answer.range == Answer::Range::NotSatisfiable) {
            headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
            headers.emplaceBack("Content-Length", "0");
            return {R::head(416, "Range Not Satisfiable", headers), {}};
        }
        if (answer.range == Answer::Range::Multipart) {
            body = "--cut\r\nContent-Type: application/zip\r\nContent-Range: " + contentRange + "\r\n\r\n" + body
                   + "\r\n--cut--\r\n";
            headers.emplaceBack("Content-Type", "multipart/byteranges; boundary=cut");
        } else {
            headers.emplaceBack("Content-Range", contentRange);
        }
        if (answer.range != Answer::Range::Unframed && answer.range != Answer::Range::Overlong) {
            headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
        }
        response = {R::head(206, "Partial Content", headers), body};
    }
    if (answer.cutAt < 1.0) {
        response.sendBytes = std::max<qint64>(0, offsetAt(answer.cutAt) - from);
    }
    return response;
}

// What the page shows while a transfer runs, but for the indicators' moves.
QString pageState(FrmUpdate3 &page)
{
    // Label3 has to stay first, because retries() reads it back as section 0. The light and the
    // progress bar are left out since they move during a transfer and would make two equal states
    // differ.
    return QStringList{page.Label3.Caption(),
                       page.Welcometext.Caption(),
                       page.Label2.Caption(),
                       QString::number(page.Timer1.Enabled()),
                       QString::number(page.Timer2.Enabled()),
                       QString::number(page.cmdupdate.Enabled()),
                       QString::number(page.Cancel.Enabled())}
        .join(u'|');
}

// The temporary file of a download in progress, and its size.
qint64 partialBytes(const QString &folder)
{
    const QStringList parts = QDir(folder).entryList({QStringLiteral("update.zip.*.part")}, QDir::Files);
    // Gives -1 for no match and also for several, so a wait for a certain size cannot be met while
    // it is unclear which file is growing.
    return parts.size() == 1 ? QFileInfo(QDir(folder).filePath(parts.first())).size() : -1;
}

// The value of a header field in a request or an answer head.
QByteArray headerIn(const QByteArray &head, const QByteArray &name)
{
    // Wraps the text in a Request to borrow its header lookup; this works for answers as well,
    // since their fields have the same form.
    return MiniHttpServer::Request{head, 0}.header(name);
}

// Builds hops redirects and then end: chain(2, end) sends /update.zip to /hop1 and /hop1 to /hop2,
// which answers with end. With 0 hops /update.zip answers with end itself.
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
    // Qt Test calls initTestCase once before the tests and cleanup after every row, and it fills
    // the rows of redirects and retries from the slots whose names end in _data.
    void initTestCase();
    void cleanup();
    void redirects_data();
    void redirects();
    void cancelSlowBodyAfterARedirect();
    void retries_data();
    void retries();
    void nginxGoesOnAfterACut();
};

void tst_FaultMatrix::initTestCase()
{
    // A proxy set in the environment could otherwise come between the page and the loopback
    // server.
    clearProxyVariables();
}

void tst_FaultMatrix::cleanup()
{
    // Runs after failed rows too, so a window left open is reported at the row that left it.
    verifyNoWindowLeft();
}

void tst_FaultMatrix::redirects_data()
{
    // The order of the columns must match the order of the values streamed into each row below.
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
    // lastPath is the last path the client must reach. With six redirects that is /hop5: its
    // answer is the sixth redirect, which is not followed, so /hop6 is never asked. In rows that
    // succeed the response with the package must come last in the script, because redirects()
    // takes the expected bytes from there.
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
        // Doubles the table, since a failure must keep an existing update.zip and must also not
        // leave one where there was none.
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

    // The checks below follow without any wait, so they count on this call returning after the
    // transfer has ended.
    click(test.page().cmdupdate);

    if (failure.isEmpty()) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), script.last().second.body);
        QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    } else {
        verifyFailed(test.page(), failure);
        verifyKept(test, earlier);
    }
    // The configured address must survive a redirect; otherwise the next try would start from the
    // target of the last hop.
    QCOMPARE(test.page().Dw_Url, QStringLiteral("http://127.0.0.1:%1/update.zip").arg(test.server.port()));
    // Qt may send a request a second time when the server closed the
    // connection just as it was about to be used again, so the server can
    // count a hop twice.
    if (!lastPath.isEmpty()) {
        QVERIFY(test.server.requestCount(lastPath) >= 1);
    }
    // A loop is given up, not followed for ever.
    QVERIFY(test.server.requestCount("/update.zip") <= 2 * (quickRetries().maxRedirects + 1));
}

void tst_FaultMatrix::cancelSlowBodyAfterARedirect()
{
    StepThree test;
    writeFile(test.zipPath(), earlierPackage);
    auto slow = MiniHttpServer::ok(zipPackage(200'000, 4));
    // Some 200,000 bytes in pieces of 100 make about 2000 pieces, which keeps the body arriving
    // long enough for the cancel to fall in the middle.
    slow.pieceBytes = 100;
    test.server.setResponse("/update.zip", MiniHttpServer::redirect(302, "/files/update.zip"));
    test.server.setResponse("/files/update.zip", slow);
    // Queued ahead, because the confirmation box opens within the click on Cancel.
    test.set.fakes.messageBoxes.setNextAnswer(BoxAnswer::Yes);
    QString statusWhileArriving;
    // Registered before the download is started, since its action has to run while that click is
    // still in progress. Waiting for a request to the second path makes sure the redirect has been
    // followed before Cancel is pressed.
    once(
        &test.server,
        [&] { return test.page().Inet1.StillExecuting() && test.server.requestCount("/files/update.zip") >= 1; },
        [&] {
            statusWhileArriving = test.page().Label3.Caption();
            click(test.page().Cancel);
        });

    click(test.page().cmdupdate);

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
    // Replaces the slow body; the redirect from /update.zip stays in place, so the second walk
    // takes the same route.
    test.server.setResponse("/files/update.zip", MiniHttpServer::ok(package));
    test.reachStepThree();
    click(test.page().cmdupdate);
    verifyFinished(test.page());
    QCOMPARE(readFile(test.zipPath()), package);
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    QVERIFY(test.set.fakes.messageBoxes.failures.isEmpty());
}

void tst_FaultMatrix::retries_data()
{
    QTest::addColumn<RetryCase>("row");

    using A = Answer;
    const A whole;
    const auto cut = [](double share, int package = 0) {
        A answer;
        answer.cutAt = share;
        answer.package = package;
        return answer;
    };
    const auto range = [](A::Range kind) {
        A answer;
        answer.range = kind;
        return answer;
    };
    const auto status = [](int code, const QByteArray &retryAfter = {}) {
        A answer;
        answer.status = code;
        answer.retryAfter = retryAfter;
        return answer;
    };
    const QPair<QByteArray, QByteArray> all;
    const auto rest = [](double share, Validator validator = Validator::StrongTag, int package = 0) {
        return qMakePair("bytes=" + QByteArray::number(offsetAt(share)) + '-', validatorOf(validator, package));
    };
    const QString checkConnection = QStringLiteral(". Check your connection, then click Update to try again.");
    const QString tryLater = QStringLiteral(". Click Update to try again later.");
    const auto strong = Validator::StrongTag;
    const auto stores = [](const char *name, Validator validator, const QList<A> &answers,
                           const QList<QPair<QByteArray, QByteArray>> &asked, int package) {
        QTest::newRow(name) << RetryCase{validator, answers, asked, package, {}, false, {}};
    };
    const auto fails = [](const char *name, const QList<A> &answers, const QList<QPair<QByteArray, QByteArray>> &asked,
                          const QString &explanation) {
        QTest::newRow(name) << RetryCase{Validator::StrongTag, answers, asked, -1, explanation, false, {}};
    };

    stores("cut at 30 %, then the rest", strong, {cut(0.3), whole}, {all, rest(0.3)}, 0);
    stores("cut at 30 % and at 60 %, then the rest", strong, {cut(0.3), cut(0.6), whole}, {all, rest(0.3), rest(0.6)},
           0);
    stores("cut at 30 %, then the whole again from a server that ignores the range", strong,
           {cut(0.3), range(A::Range::Ignored)}, {all, rest(0.3)}, 0);
    // The server holds a new package of the same size and layout: If-Range
    // does not match, and the new one comes whole.
    stores("package changed between the tries", strong, {cut(0.3), cut(1.0, 1)}, {all, rest(0.3)}, 1);
    stores("package changed to a smaller one after 90 %", strong, {cut(0.9), cut(1.0, 2)}, {all, rest(0.9)}, 2);
    stores("206 at another offset", strong, {cut(0.3), range(A::Range::OtherOffset), whole}, {all, rest(0.3), all}, 0);
    stores("206 of another length", strong, {cut(0.3), range(A::Range::OtherLength), whole}, {all, rest(0.3), all}, 0);
    stores("206 in several parts", strong, {cut(0.3), range(A::Range::Multipart), whole}, {all, rest(0.3), all}, 0);
    stores("416 to the range", strong, {cut(0.3), range(A::Range::NotSatisfiable), whole}, {all, rest(0.3), all}, 0);
    // Without a length, only the range says where the rest ends.
    A unframed = cut(0.6);
    unframed.range = A::Range::Unframed;
    stores("206 without a length, cut at 60 %, then the rest", strong, {cut(0.3), unframed, whole},
           {all, rest(0.3), rest(0.6)}, 0);
    stores("206 without a length, running past the package's end", strong, {cut(0.3), range(A::Range::Overlong), whole},
           {all, rest(0.3), all}, 0);
    // The rest of another package of the same length would splice the two:
    // a 206 is taken only under the validator that the resume relied on.
    const auto splice = [](A::Range kind) {
        A answer;
        answer.range = kind;
        answer.package = 1;
        return answer;
    };
    stores("206 without the ETag of the first 200, the rest of another package", strong,
           {cut(0.3), splice(A::Range::WithoutValidator), cut(1.0, 1)}, {all, rest(0.3), all}, 1);
    stores("206 without Last-Modified, resumed on it, the rest of another package", Validator::LastModified,
           {cut(0.3), splice(A::Range::WithoutValidator), cut(1.0, 1)}, {all, rest(0.3, Validator::LastModified), all},
           1);
    stores("206 with another Last-Modified, resumed on it, the rest of another package", Validator::LastModified,
           {cut(0.3), splice(A::Range::OtherValidator), cut(1.0, 1)}, {all, rest(0.3, Validator::LastModified), all},
           1);
    // Asked for the whole after a refused resume, a part is refused too.
    stores("206 from half-way to the request for the whole after a refused resume", strong,
           {cut(0.3), range(A::Range::OtherOffset), range(A::Range::PartForTheWhole), whole},
           {all, rest(0.3), all, all}, 0);
    stores("no validator", Validator::None, {cut(0.3), whole}, {all, all}, 0);
    stores("weak entity tag", Validator::WeakTag, {cut(0.3), whole}, {all, all}, 0);
    stores("Last-Modified only", Validator::LastModified, {cut(0.3), whole}, {all, rest(0.3, Validator::LastModified)},
           0);
    stores("503 with Retry-After: 1", strong, {status(503, "1"), whole}, {all, all}, 0);
    fails("503 with Retry-After: 31", {status(503, "31")}, {all},
          "The download server answered HTTP 503 Service Unavailable" + tryLater);
    fails("four cuts in a row", {cut(0.1), cut(0.2), cut(0.3), cut(0.4)}, {all, rest(0.1), rest(0.2), rest(0.3)},
          "The download failed after 4 tries: connection closed early" + checkConnection);
    fails("404", {status(404)}, {all}, "The download server answered HTTP 404 Not Found" + tryLater);
    fails("cut, then 404", {cut(0.3), status(404)}, {all, rest(0.3)},
          "After 2 tries, the download server answered HTTP 404 Not Found" + tryLater);
    A lastAnswer = cut(0.3);
    lastAnswer.goAway = true;
    fails("cut, then the server is gone", {lastAnswer}, {all},
          "The download failed after 4 tries: connection refused" + checkConnection);
    QTest::newRow("Cancel in the wait before the second try")
        << RetryCase{strong, {cut(0.3), whole}, {all}, -1, {}, true, {}};
    // A try that brought bytes before the line broke is made again at once
    // the first time; tries that bring nothing wait for the backoff.
    QTest::newRow("cut twice after new bytes: at once, then after the backoff")
        << RetryCase{strong, {cut(0.3), cut(0.6), whole}, {all, rest(0.3), rest(0.6)}, 0, {}, false, "qb"};
    QTest::newRow("503 without Retry-After, then the package: after the backoff")
        << RetryCase{strong, {status(503), whole}, {all, all}, 0, {}, false, "b"};
}

// Every row starts with an earlier update.zip in the program folder.
void tst_FaultMatrix::retries()
{
    QFETCH(RetryCase, row);
    InetSettings settings = quickRetries();
    settings.retryAfterSecond = 100ms;
    if (row.cancelInTheWait) {
        // Were the wait not cut short, the test would run into its time-out.
        settings.retryDelay = std::chrono::hours(1);
        settings.quickRetryDelay = std::chrono::hours(1);
        settings.noProgressBudget = std::chrono::hours(2);
    }
    if (!row.waits.isEmpty()) {
        // Far apart, so that each wait shows which it was.
        settings.retryDelay = 400ms;
        settings.quickRetryDelay = 20ms;
    }
    StepThree test(settings);
    writeFile(test.zipPath(), earlierPackage);
    QStringList states;
    test.server.setResponder("/update.zip", [&](const MiniHttpServer::Request &request, int index) {
        states << pageState(test.page());
        const Answer &answer = row.answers.at(std::min<qsizetype>(index, row.answers.size() - 1));
        if (answer.goAway) {
            QTimer::singleShot(0, &test.server, [&] { test.server.close(); });
        }
        return answerFor(row, request, index);
    });
    if (row.cancelInTheWait) {
        // The kept bytes reach the file once the cut is seen; the wait
        // follows. The indicators go on in it, and then the user cancels.
        test.set.fakes.messageBoxes.setNextAnswer(BoxAnswer::Yes);
        once(
            &test.server, [&] { return partialBytes(test.folder) == offsetAt(0.3); },
            [&] {
                const int light = litSegment(test.page());
                const float bar = test.page().UpdateStatus.Value();
                once(
                    &test.server,
                    [&, light, bar] {
                        return litSegment(test.page()) != light && test.page().UpdateStatus.Value() != bar;
                    },
                    [&] {
                        states << pageState(test.page());
                        click(test.page().Cancel);
                    });
            });
    }

    test.update();

    const QList<MiniHttpServer::Request> requests = test.server.requests("/update.zip");
    QCOMPARE(requests.size(), row.asked.size());
    for (qsizetype i = 0; i < requests.size(); ++i) {
        QCOMPARE(qMakePair(requests[i].header("Range"), requests[i].header("If-Range")), row.asked[i]);
    }
    // Between the tries the page stays as the download left it.
    QCOMPARE(states.first().section(u'|', 0, 0), QStringLiteral("Please wait downloading update..."));
    QCOMPARE(states, QStringList(states.size(), states.first()));
    for (qsizetype i = 0; i < row.waits.size(); ++i) {
        const qint64 waited = requests[i + 1].arrivedMs - requests[i].arrivedMs;
        const qint64 backoff = qint64(0.9 * double(settings.retryDelay.count() << i));
        if (row.waits[i] == 'q') {
            QVERIFY2(waited < settings.retryDelay.count() / 2, qPrintable(QString::number(waited)));
        } else {
            QVERIFY2(waited >= backoff, qPrintable(QString::number(waited)));
        }
    }
    if (row.answers.first().retryAfter == "1") {
        QVERIFY2(requests[1].arrivedMs - requests[0].arrivedMs >= 100,
                 qPrintable(QString::number(requests[1].arrivedMs - requests[0].arrivedMs)));
    }
    if (row.cancelInTheWait) {
        verifyCancelled(test.page());
    } else if (row.stored >= 0) {
        verifyFinished(test.page());
        QCOMPARE(readFile(test.zipPath()), retryPackages[row.stored]);
    } else {
        verifyFailed(test.page(), row.explanation);
        QCOMPARE(explanation(test.page()), row.explanation);
    }
    QVERIFY(readFile(test.zipPath()) == (row.stored >= 0 ? retryPackages[row.stored] : earlierPackage));
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
}

// A real server's answer to the range and If-Range that the retry sends.
void tst_FaultMatrix::nginxGoesOnAfterACut()
{
    if (const QString why = whyNoNginx(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    QTemporaryDir site;
    const QByteArray package = zipPackage(3'000'000, 21);
    writeFile(QDir(site.path()).filePath(QStringLiteral("update.zip")), package);
    NginxServer nginx(site.path());
    QVERIFY2(nginx.errorString().isEmpty(), qPrintable(nginx.errorString()));
    CuttingRelay relay(nginx.port(), 1'200'000);
    // No package is kept, so that the package's is the first request.
    StepThree test(quickRetries(), QStringLiteral("127.0.0.1:%1").arg(relay.serverPort()));

    test.update();

    verifyFinished(test.page());
    QVERIFY(readFile(test.zipPath()) == package);
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    QCOMPARE(relay.requests.size(), 2);
    QVERIFY(relay.bodyBeforeTheCut > 0);
    QCOMPARE(headerIn(relay.requests[1], "Range"), "bytes=" + QByteArray::number(relay.bodyBeforeTheCut) + '-');
    const QByteArray tag = headerIn(relay.answerHeads[0], "ETag");
    QVERIFY(!tag.isEmpty());
    QCOMPARE(headerIn(relay.requests[1], "If-Range"), tag);
    QVERIFY2(relay.answerHeads[1].startsWith("HTTP/1.1 206 "), relay.answerHeads[1].constData());
}

// The class with Q_OBJECT is defined in a .cpp, so the generated moc code has to be included after
// it, as below.
QTEST_MAIN(tst_FaultMatrix)
#include "tst_fault_matrix.moc"
