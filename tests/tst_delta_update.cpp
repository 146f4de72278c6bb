#include "platform/byte_source.h"
#include "platform/delta_index.h"
#include "support/cutting_relay.h"
#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/nginx_server.h"
#include "support/packages.h"
#include "support/pipe_unblocker.h"
#include "support/random_bytes.h"
#include "support/signed_packages.h"
#include "support/step_three.h"
#include "support/transfer_log.h"
#include "support/zip_archives.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <limits>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace vantrel;
using namespace vantrel::test;

namespace {

constexpr qint64 entryBytes = 96 * 1024;

// A package of three stored entries. Each version past the first changes 100
// bytes in the middle of the second entry, which changes its local header,
// those bytes and the central directory at the end: three runs of the
// package, far enough apart to be three ranges, in a package of 73 blocks.
QByteArray package(int version)
{
    QByteArray second = randomBytes(entryBytes, 2);
    if (version > 1) {
        second.replace(entryBytes / 2, 100, randomBytes(100, quint32(100 + version)));
    }
    return zipArchive(
        {{"a.bin", randomBytes(entryBytes, 1)}, {"b.bin", second}, {"c.bin", randomBytes(entryBytes, 3)}});
}

QByteArray indexOf(const QByteArray &bytes)
{
    MemorySource source(bytes);
    return makeDeltaIndex(source).value().serialize();
}

// How the package's server answers a request with a Range.
enum class Fault {
    None,           // the range asked for, as a 206
    IgnoresRanges,  // the whole package, as a 200
    OtherRange,     // a 206 of the bytes one further on
    OtherLength,    // a 206 that names a package one byte longer
    Multipart,      // a 206 of the range in a multipart body
    LiesInOneBlock, // a 206 of the range with one byte of it changed
    NotSatisfiable, // 416
    NotImplemented, // 501
    CutInTheFirst,  // the first answer cut half-way through its body
};

// The package's server for a row: it holds one package, named by its ETag,
// and answers one range a request on a connection it keeps, or the whole
// package to a request without a range or with an If-Range that names
// another.
struct PackageServer
{
    QByteArray package;
    Fault fault = Fault::None;
    QByteArray tag = "\"v2\"";
    // The bytes of the package's bodies sent, all requests together.
    qint64 sentBytes = 0;

    MiniHttpServer::Response answer(const MiniHttpServer::Request &request, int index)
    {
        using R = MiniHttpServer;
        const qint64 size = package.size();
        const QByteArray range = request.header("Range");
        const QByteArray ifRange = request.header("If-Range");
        qint64 first = 0;
        qint64 last = size - 1;
        bool ranged = range.startsWith("bytes=") && !range.contains(',') && (ifRange.isEmpty() || ifRange == tag)
                      && fault != Fault::IgnoresRanges;
        if (ranged) {
            const QList<QByteArray> ends = range.mid(6).split('-');
            first = ends.value(0).toLongLong();
            if (!ends.value(1).isEmpty()) {
                last = std::min(last, ends.value(1).toLongLong());
            }
            ranged = first <= last;
        }
        R::Headers headers{{"ETag", tag}, {"Accept-Ranges", "bytes"}};
        if (ranged && fault == Fault::NotSatisfiable) {
            headers << R::Headers{{"Content-Range", "bytes */" + QByteArray::number(size)}, {"Content-Length", "0"}};
            return R::keepAlive({R::head(416, "Range Not Satisfiable", headers), {}});
        }
        if (ranged && fault == Fault::NotImplemented) {
            return R::keepAlive(R::status(501, "Not Implemented"));
        }
        if (!ranged) {
            headers.emplaceBack("Content-Length", QByteArray::number(size));
            sentBytes += size;
            return R::keepAlive({R::head(200, "OK", headers), package});
        }
        const qint64 shift = fault == Fault::OtherRange ? 1 : 0;
        QByteArray body = package.mid(first + shift, last - first + 1);
        if (fault == Fault::LiesInOneBlock) {
            body[0] = char(body[0] ^ 1);
        }
        const QByteArray contentRange = "bytes " + QByteArray::number(first + shift) + '-'
                                        + QByteArray::number(last + shift) + '/'
                                        + QByteArray::number(size + (fault == Fault::OtherLength ? 1 : 0));
        if (fault == Fault::Multipart) {
            body = "--cut\r\nContent-Type: application/zip\r\nContent-Range: " + contentRange + "\r\n\r\n" + body
                   + "\r\n--cut--\r\n";
            headers.emplaceBack("Content-Type", "multipart/byteranges; boundary=cut");
        } else {
            headers.emplaceBack("Content-Range", contentRange);
        }
        headers.emplaceBack("Content-Length", QByteArray::number(body.size()));
        sentBytes += body.size();
        if (fault == Fault::CutInTheFirst && index == 0) {
            return {R::head(206, "Partial Content", headers), body, body.size() / 2};
        }
        return R::keepAlive({R::head(206, "Partial Content", headers), body});
    }
};

// One letter for each request for update.zip, as its Range and If-Range
// show it: r, a range without If-Range; i, a range with the package's ETag
// as If-Range; w, the whole package.
QByteArray asked(const QList<MiniHttpServer::Request> &requests, const QByteArray &tag)
{
    QByteArray letters;
    for (const MiniHttpServer::Request &request : requests) {
        const QByteArray range = request.header("Range");
        const QByteArray ifRange = request.header("If-Range");
        if (range.isEmpty()) {
            letters += ifRange.isEmpty() ? 'w' : '?';
        } else if (range.contains(',')) {
            letters += 'm';
        } else {
            letters += ifRange.isEmpty() ? 'r' : ifRange == tag ? 'i' : '?';
        }
    }
    return letters;
}

// Which index the server offers beside the package.
enum class Offered { OfThePackage, None, Damaged, OfAnotherPackage, OfTheKeptPackage };
// What the program folder keeps as update.zip.
enum class Kept { EarlierPackage, ThePackage, TamperedInOneBlock, Pipe };

struct Row
{
    Fault fault = Fault::None;
    Offered index = Offered::OfThePackage;
    Kept kept = Kept::EarlierPackage;
    // The version of package() that the server holds.
    int served = 2;
    QByteArray asked;
    // Fewer than a quarter of the package's bytes are sent.
    bool partial = false;
};

} // namespace

Q_DECLARE_METATYPE(Row)

class tst_DeltaUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void servedPackageArrivesWhole_data();
    void servedPackageArrivesWhole();
    void signedIndex_data();
    void signedIndex();
    void cancelDuringTheScan();
    void anythingButAnIndexIsLeftAtItsFirstBytes();
    void nginxServesTheRangesOnOneConnection();

private:
    std::optional<SignedPackages> m_signed;
};

void tst_DeltaUpdate::initTestCase()
{
    clearProxyVariables();
    m_signed.emplace();
}

void tst_DeltaUpdate::cleanup()
{
    verifyNoWindowLeft();
}

void tst_DeltaUpdate::servedPackageArrivesWhole_data()
{
    QTest::addColumn<Row>("row");
    const auto add = [](const char *name, Row row) {
        QTest::newRow(name) << row;
    };
    add("ranges answered as asked", {Fault::None, Offered::OfThePackage, Kept::EarlierPackage, 2, "rii", true});
    add("Range ignored: the whole package at once", {Fault::IgnoresRanges, {}, {}, 2, "r", false});
    add("206 of other bytes", {Fault::OtherRange, {}, {}, 2, "rw", false});
    add("206 naming another length", {Fault::OtherLength, {}, {}, 2, "rw", false});
    add("206 in several parts", {Fault::Multipart, {}, {}, 2, "rw", false});
    add("206 lying in one block", {Fault::LiesInOneBlock, {}, {}, 2, "rw", false});
    add("416", {Fault::NotSatisfiable, {}, {}, 2, "rw", false});
    add("501", {Fault::NotImplemented, {}, {}, 2, "rw", false});
    add("the first range cut half-way, then its rest", {Fault::CutInTheFirst, {}, {}, 2, "riii", true});
    // The server holds another package of the same length than the one its
    // index describes: the first range's blocks do not match.
    add("another package served", {Fault::None, Offered::OfThePackage, {}, 3, "rw", false});
    add("no index (404)", {Fault::None, Offered::None, {}, 2, "w", false});
    add("a damaged index", {Fault::None, Offered::Damaged, {}, 2, "w", false});
    add("an index for another package", {Fault::None, Offered::OfAnotherPackage, {}, 2, "rw", false});
    // Left over from the kept package's release: by it, nothing would have
    // to be fetched. The package's length and last block show otherwise.
    add("the kept package's own index", {Fault::None, Offered::OfTheKeptPackage, {}, 2, "rw", false});
    add("the kept package is the package: its last block alone",
        {Fault::None, Offered::OfThePackage, Kept::ThePackage, 2, "r", true});
    add("the kept package tampered in one block: one range more",
        {Fault::None, Offered::OfThePackage, Kept::TamperedInOneBlock, 2, "riii", true});
    add("update.zip is a pipe: never read", {Fault::None, Offered::OfThePackage, Kept::Pipe, 2, "w", false});
}

// Whatever the server does, update.zip ends as the package it serves, whole,
// with no byte of another mixed in.
void tst_DeltaUpdate::servedPackageArrivesWhole()
{
    QFETCH(Row, row);
    StepThree test;
    PackageServer server{package(row.served), row.fault};
    test.server.setResponder("/update.zip", [&](const MiniHttpServer::Request &request, int index) {
        return server.answer(request, index);
    });
    switch (row.index) {
    case Offered::OfThePackage:
        test.server.setResponse("/update.zip.delta",
                                MiniHttpServer::keepAlive(MiniHttpServer::ok(indexOf(package(2)))));
        break;
    case Offered::None:
        break;
    case Offered::Damaged:
        test.server.setResponse("/update.zip.delta",
                                MiniHttpServer::keepAlive(MiniHttpServer::ok(indexOf(package(2)).chopped(7))));
        break;
    case Offered::OfAnotherPackage:
        test.server.setResponse("/update.zip.delta",
                                MiniHttpServer::keepAlive(MiniHttpServer::ok(indexOf(package(4)))));
        break;
    case Offered::OfTheKeptPackage:
        test.server.setResponse("/update.zip.delta",
                                MiniHttpServer::keepAlive(MiniHttpServer::ok(indexOf(package(1)))));
        break;
    }
    QByteArray kept = row.kept == Kept::ThePackage ? package(2) : package(1);
    if (row.kept == Kept::TamperedInOneBlock) {
        kept[8000] = char(kept[8000] ^ 0x20);
    }
#ifndef Q_OS_WIN
    std::optional<PipeUnblocker> unblock;
#endif
    if (row.kept == Kept::Pipe) {
#ifdef Q_OS_WIN
        QSKIP("pipes in a folder are POSIX file systems'");
#else
        QCOMPARE(::mkfifo(QFile::encodeName(test.zipPath()).constData(), 0600), 0);
        unblock.emplace(QFile::encodeName(test.zipPath()));
#endif
    } else {
        writeFile(test.zipPath(), kept);
    }

    QElapsedTimer clock;
    clock.start();
    test.update();

    verifyFinished(test.page());
    QVERIFY(readFile(test.zipPath()) == server.package);
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    const QList<MiniHttpServer::Request> requests = test.server.requests("/update.zip");
    QCOMPARE(asked(requests, server.tag), row.asked);
    QCOMPARE(test.server.requestCount("/update.zip.delta"), row.kept == Kept::Pipe ? 0 : 1);
    if (row.partial) {
        QVERIFY2(server.sentBytes < server.package.size() / 4, qPrintable(QString::number(server.sentBytes)));
    }
    if (row.kept == Kept::Pipe) {
        // An open that waited for a writer would have waited for the unblocker.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QStringLiteral("the page took %1 ms").arg(clock.elapsed())));
    }
    if (row.fault == Fault::None && row.index == Offered::OfThePackage && row.kept != Kept::Pipe) {
        // The index and every range on the connection that the first request
        // opened.
        QSet<int> connections{test.server.requests("/update.zip.delta").first().connection};
        for (const MiniHttpServer::Request &request : requests) {
            connections.insert(request.connection);
        }
        QCOMPARE(connections.size(), 1);
    }
}

void tst_DeltaUpdate::signedIndex_data()
{
    QTest::addColumn<QByteArray>("kept");
    QTest::addColumn<QByteArray>("keptFloor");
    QTest::addColumn<QByteArray>("packageSignature");
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QByteArray>("indexSignature"); // empty: none served
    QTest::addColumn<QByteArray>("asked");
    if (!m_signed->problem().isEmpty()) {
        QSKIP(qPrintable(m_signed->problem()));
    }
    const QByteArray kept = m_signed->file("delta-kept.zip");
    const QByteArray index = m_signed->file("delta-new.zip.delta");
    const QByteArray signedPackage = m_signed->file("delta-new.minisig");
    const QByteArray indexSignature = m_signed->file("delta-index.minisig");
    QTest::newRow("index signed by the key and bound to the package")
        << kept << QByteArray() << signedPackage << index << indexSignature << QByteArray("rii");
    QTest::newRow("the kept package is the package: no byte of it fetched")
        << m_signed->file("delta-new.zip") << QByteArray() << signedPackage << index << indexSignature << QByteArray();
    QTest::newRow("index not signed") << kept << QByteArray() << signedPackage << index << QByteArray()
                                      << QByteArray("w");
    QTest::newRow("index signed by another key") << kept << QByteArray() << signedPackage << index
                                                 << m_signed->file("delta-index-second-key.minisig") << QByteArray("w");
    QTest::newRow("index signed before the newest package taken")
        << kept << QByteArray("timestamp:1700000100\n") << signedPackage << index
        << m_signed->file("delta-index-older.minisig") << QByteArray("w");
    QTest::newRow("index of the kept package, signed by the key")
        << kept << QByteArray() << signedPackage << m_signed->file("delta-kept.zip.delta")
        << m_signed->file("delta-kept-index.minisig") << QByteArray("w");
    QTest::newRow("the package's legacy signature, which names no index")
        << kept << QByteArray() << m_signed->file("delta-new-legacy.minisig") << index << indexSignature
        << QByteArray("w");
    QTest::newRow("index signature damaged")
        << kept << QByteArray() << signedPackage << index << indexSignature.left(100) << QByteArray("w");
}

// A build with keys uses an index only when one of the keys signed it, no
// earlier than the newest package taken, and the package's signature holds
// over the digest it names; otherwise the package comes whole. Either way
// the signature is checked over the whole written file.
void tst_DeltaUpdate::signedIndex()
{
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, keptFloor);
    QFETCH(QByteArray, packageSignature);
    QFETCH(QByteArray, index);
    QFETCH(QByteArray, indexSignature);
    QFETCH(QByteArray, asked);
    const QString key = m_signed->keys({"first"});
    StepThree test(quickRetries(), {}, {},
                   [key](Services &services) { services.updatePublicKeys = splitPublicKeys(key); });
    PackageServer server{m_signed->file("delta-new.zip")};
    test.server.setResponder(
        "/update.zip", [&](const MiniHttpServer::Request &request, int at) { return server.answer(request, at); });
    test.server.setResponse("/update.zip.minisig", MiniHttpServer::keepAlive(MiniHttpServer::ok(packageSignature)));
    test.server.setResponse("/update.zip.delta", MiniHttpServer::keepAlive(MiniHttpServer::ok(index)));
    if (!indexSignature.isEmpty()) {
        test.server.setResponse("/update.zip.delta.minisig",
                                MiniHttpServer::keepAlive(MiniHttpServer::ok(indexSignature)));
    }
    writeFile(test.zipPath(), kept);
    if (!keptFloor.isEmpty()) {
        writeFile(test.zipPath() + QStringLiteral(".floor"), keptFloor);
    }

    test.update();

    verifyFinished(test.page());
    QVERIFY(readFile(test.zipPath()) == server.package);
    QCOMPARE(readFile(test.zipPath() + QStringLiteral(".minisig")), packageSignature);
    QCOMPARE(::asked(test.server.requests("/update.zip"), server.tag), asked);
    QCOMPARE(test.server.requestCount("/update.zip.delta.minisig"), 1);
    QCOMPARE(strayFiles(QDir(test.folder), {QStringLiteral("update.zip"), QStringLiteral("update.zip.minisig"),
                                            QStringLiteral("update.zip.floor")}),
             QStringList());
}

// Cancel while the kept package is read: the scan stops, no range is asked
// for, and update.zip stays as it was.
void tst_DeltaUpdate::cancelDuringTheScan()
{
    StepThree test;
    // A kept package that shares nothing with the new one: the scan rolls
    // through all of it, which takes long enough to be caught in the middle.
    const QByteArray kept = randomBytes(48 << 20, 77);
    writeFile(test.zipPath(), kept);
    test.server.setResponse("/update.zip.delta", MiniHttpServer::ok(indexOf(package(2))));
    test.server.setResponse("/update.zip", MiniHttpServer::ok(package(2)));
    const TransferLog log("vantrel.delta");
    test.set.fakes.messageBoxes.setNextAnswer(BoxAnswer::Yes);
    once(
        &test.server,
        [&] {
            return test.page().Inet1.StillExecuting()
                   && !TransferLog::lines().filter(QStringLiteral("block index taken")).isEmpty();
        },
        [&] { click(test.page().Cancel); });

    test.update();

    verifyCancelled(test.page());
    QVERIFY(readFile(test.zipPath()) == kept);
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    QCOMPARE(test.server.requestCount("/update.zip"), 0);
    const QStringList lines = TransferLog::lines();
    QVERIFY2(lines.filter(QStringLiteral("scan:")).isEmpty() && lines.filter(QStringLiteral("full download")).isEmpty(),
             qPrintable(lines.join(u'\n')));
}

// A server that answers every name with the same large file sends it for
// the index's name too: the client stops reading at the first bytes that do
// not begin an index, rather than take up to an index's bound of them, and
// downloads the package as where no index is offered.
void tst_DeltaUpdate::anythingButAnIndexIsLeftAtItsFirstBytes()
{
    StepThree test;
    writeFile(test.zipPath(), package(1));
    const qsizetype notAnIndex = 8 << 20;
    MiniHttpServer::Response answer = MiniHttpServer::ok(randomBytes(notAnIndex, 78));
    answer.pieceBytes = 64 * 1024;
    answer.pieceInterval = std::chrono::milliseconds(2);
    test.server.setResponse("/update.zip.delta", answer);
    test.server.setResponse("/update.zip", MiniHttpServer::ok(package(2)));
    const TransferLog log;

    test.update();

    verifyFinished(test.page());
    QVERIFY(readFile(test.zipPath()) == package(2));
    // The index's try, in the transfer's log: what it took before it ended.
    const QStringList lines = TransferLog::lines();
    const QRegularExpression ending(QStringLiteral("^try 1 ended after (\\d+) bytes .*"));
    QRegularExpressionMatch indexEnded;
    bool asked = false;
    for (const QString &line : lines) {
        asked = asked || line.contains(QLatin1String("/update.zip.delta "));
        if (asked && (indexEnded = ending.match(line)).hasMatch()) {
            break;
        }
    }
    QVERIFY2(indexEnded.hasMatch(), qPrintable(lines.join(u'\n')));
    QVERIFY2(indexEnded.captured(1).toLongLong() < notAnIndex / 4, qPrintable(indexEnded.captured(0)));
    QVERIFY2(indexEnded.captured(0).contains(QLatin1String("not a block index")), qPrintable(indexEnded.captured(0)));
}

// A real server's answers to the ranges, their If-Range and the connection
// they share.
void tst_DeltaUpdate::nginxServesTheRangesOnOneConnection()
{
    if (const QString why = whyNoNginx(); !why.isEmpty()) {
        QSKIP(qPrintable(why));
    }
    QTemporaryDir site;
    writeFile(QDir(site.path()).filePath(QStringLiteral("update.zip")), package(2));
    writeFile(QDir(site.path()).filePath(QStringLiteral("update.zip.delta")), indexOf(package(2)));
    NginxServer nginx(site.path());
    QVERIFY2(nginx.errorString().isEmpty(), qPrintable(nginx.errorString()));
    // A relay that cuts nothing, to see the connections.
    CuttingRelay relay(nginx.port(), std::numeric_limits<qint64>::max());
    StepThree test(quickRetries(), QStringLiteral("127.0.0.1:%1").arg(relay.serverPort()));
    writeFile(test.zipPath(), package(1));
    const TransferLog log;

    test.update();

    verifyFinished(test.page());
    QVERIFY(readFile(test.zipPath()) == package(2));
    QCOMPARE(strayFiles(QDir(test.folder)), QStringList());
    // The index and the three ranges, one after the other on one connection.
    QCOMPARE(relay.requests.size(), 1);
    QCOMPARE(relay.requests.first().count("GET /update.zip"), 4);
    QCOMPARE(relay.requests.first().count("\r\nRange: bytes="), 3);
    const QStringList lines = TransferLog::lines();
    const QStringList ranges = lines.filter(QRegularExpression(QStringLiteral(R"(^try 1: bytes \d+ to \d+ of \d+)")));
    QCOMPARE(ranges.size(), 3);
    QCOMPARE(ranges.filter(QStringLiteral(", if still \"")).size(), 2);
    QCOMPARE(lines.filter(QStringLiteral("HTTP/1.1 206 Partial Content")).size(), 3);
    QCOMPARE(lines.filter(QStringLiteral("HTTP/1.1 200 OK")).size(), 1);
}

QTEST_MAIN(tst_DeltaUpdate)
#include "tst_delta_update.moc"
