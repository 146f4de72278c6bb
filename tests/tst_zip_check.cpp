/*
 * Hands archives built in memory to checkZipArchive and compares its error text with the expected
 * one, an empty text meaning a whole archive. The checker sees the data only through a read
 * callback, which lets the tests count the bytes it asks for as well as judge its answer. The rows
 * start from a sound archive and cut it, append to it or falsify single fields.
 */
#include "platform/zip_check.h"
#include "support/zip_archives.h"

#include <QTest>

#include <cstring>

using namespace vantrel;
using namespace vantrel::test;

namespace {

// The same seed gives the same bytes, so a failing row can be repeated exactly. The state wraps at
// 32 bits, and the top byte is used because the low bits of such a generator repeat after a few
// steps.
QByteArray bytes(qsizetype size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 0x9e3779b9u ^ quint32(seed);
    for (char &byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return data;
}

// Checks data as the download checks the written file, and counts the bytes read.
QString problemOf(const QByteArray &data, qint64 *bytesRead = nullptr)
{
    qint64 read = 0;
    const Result problem = checkZipArchive(data.size(), [&](qint64 at, char *out, qint64 size) {
        // A request reaching beyond the data is refused as a failed read and is not counted.
        if (at < 0 || size < 0 || at + size > data.size()) {
            return false;
        }
        std::memcpy(out, data.constData() + at, size);
        read += size;
        return true;
    });
    if (bytesRead) {
        *bytesRead = read;
    }
    return problem.errorString();
}

// An archive of entries laid out as the usual one, changed by change.
template<typename Change>
QByteArray zip(const QList<ZipEntry> &entries, Change change)
{
    // Begins with the default layout, so a row spells out only what differs from it.
    ZipLayout layout;
    change(layout);
    return zipArchive(entries, layout);
}

} // namespace

class tst_ZipCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void archives_data();
    void archives();
    void endRecordIsSoughtInTheTailOnly();
};

void tst_ZipCheck::archives_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("problem"); // empty: a whole archive

    const QList<ZipEntry> two{{"readme.txt", bytes(300, 1)}, {"setup.bin", bytes(5000, 2)}};
    const QByteArray inner = zipArchive({{"lib/a.class", bytes(700, 3)}, {"lib/b.class", bytes(900, 4)}});
    const QByteArray outer = zipArchive({{"readme.txt", bytes(300, 1)}, {"plugin.jar", inner}});
    const QByteArray stub = "MZ" + bytes(4000, 5);
    const QString cut = QStringLiteral("connection closed early");
    const QString notZip = QStringLiteral("not a zip archive");

    QTest::newRow("two entries") << zipArchive(two) << QString();
    QTest::newRow("empty archive") << zipArchive({}) << QString();
    // 0xffff is the most that the record's 16-bit comment length can hold, which puts the end
    // record as far from the end of the file as it can be.
    QTest::newRow("longest comment") << zip(two, [&](ZipLayout &l) { l.comment = QByteArray(0xffff, 'c'); })
                                     << QString();
    QTest::newRow("zip64 records") << zip(two, [&](ZipLayout &l) { l.zip64 = true; }) << QString();
    QTest::newRow("archive stored inside, whole") << outer << QString();
    QTest::newRow("self-extractor, offsets counting the stub")
        << zip(two, [&](ZipLayout &l) { l.stub = stub; }) << QString();

    // The file now ends with the inner archive's own end record, intact but not that of the whole
    // file, so finding a record is not enough.
    QTest::newRow("cut right after the inner archive") << outer.left(endOfLastInnerArchive(outer)) << cut;
    // Without a comment the end record takes 22 bytes, so removing 40 also takes the last 18 of
    // the directory.
    QTest::newRow("cut in the central directory") << outer.left(outer.size() - 40) << cut;
    QTest::newRow("cut without any end record") << zipArchive(two).left(3000) << cut;
    QTest::newRow("forged end record after a local header")
        << QByteArray("PK\x03\x04", 4) + bytes(64, 6) + zipArchive({}) << cut;
    // The same forged record as in the row above; the first four bytes decide between a cut
    // archive and no archive at all.
    QTest::newRow("forged end record after random bytes") << bytes(64, 7) + zipArchive({}) << notZip;
    QTest::newRow("self-extractor, offsets not counting the stub") << zip(two, [&](ZipLayout &l) {
        l.stub = stub;
        l.countStub = false;
    }) << notZip;
    QTest::newRow("one entry more than there are") << zip(two, [&](ZipLayout &l) { l.entryCountDelta = 1; }) << cut;
    QTest::newRow("one entry fewer than there are") << zip(two, [&](ZipLayout &l) { l.entryCountDelta = -1; }) << cut;
    QTest::newRow("directory size one byte off") << zip(two, [&](ZipLayout &l) { l.sizeDelta = 1; }) << cut;
    QTest::newRow("zip64, one entry more than there are") << zip(two, [&](ZipLayout &l) {
        l.zip64 = true;
        l.entryCountDelta = 1;
    }) << cut;
    // The record announces 4 bytes of comment, and 3 are left.
    QTest::newRow("comment longer than what follows")
        << zip(two, [&](ZipLayout &l) { l.comment = "note"; }).chopped(1) << cut;
    const QString trailing = QStringLiteral("damaged package (bytes after its end)");
    QTest::newRow("whole archive, 1000 bytes after it") << zipArchive(two) + bytes(1000, 9) << trailing;
    QTest::newRow("archive stored inside, whole, bytes after it") << outer + bytes(100, 10) << trailing;
    QTest::newRow("zip64 records, bytes after them")
        << zip(two, [&](ZipLayout &l) { l.zip64 = true; }) + bytes(1000, 11) << trailing;
    QTest::newRow("html page") << QByteArray("<html><body>Not here</body></html>") << notZip;
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("empty package");
}

void tst_ZipCheck::archives()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, problem);
    QCOMPARE(problemOf(file), problem);
}

void tst_ZipCheck::endRecordIsSoughtInTheTailOnly()
{
    // A large body cut off before its end: only the last 64 KiB + 22 bytes
    // and the first four are read, not the whole file back to its start.
    const QByteArray archive = zipArchive({{"big.bin", bytes(8 << 20, 8)}});
    qint64 read = 0;
    QCOMPARE(problemOf(archive.left(archive.size() - 100), &read), QStringLiteral("connection closed early"));
    // At most 65535 + 22 + 4 = 65561 bytes, out of more than 8 MiB.
    QVERIFY2(read <= 0xffff + 22 + 4, qPrintable(QString::number(read)));
}

// Needs no widgets, so its main() creates a QCoreApplication and the test runs without a display.
QTEST_GUILESS_MAIN(tst_ZipCheck)
#include "tst_zip_check.moc"
