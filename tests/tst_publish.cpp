/*
 * Starts the command line program named by the VANTREL_PUBLISH macro as a child process and judges
 * it from outside, by exit status, output streams and the files it leaves. The test functions
 * build their input with writeFile() in a shared scratch folder, run commands through publish(),
 * then parse the results or compare exact text. One goes from index to plan on two almost equal
 * files, one packs folders and then indexes and plans on the archives, and the last is a table of
 * refusals.
 */
#include "platform/blake2b.h"
#include "platform/delta_index.h"
#include "platform/zip_check.h"
#include "support/random_bytes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace vantrel;
using vantrel::test::randomBytes;

namespace {

// A status of -1 stands for a program that did not start, ran past the time limit or crashed. It
// matches none of the expected exit codes 0, 1 and 2, so such a run fails its status check.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run publish(const QStringList &arguments, const QStringList &environment = {})
{
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    // A value set by the surrounding build would otherwise reach the program; a test that needs
    // one passes it in environment.
    variables.remove(QStringLiteral("SOURCE_DATE_EPOCH"));
    for (const QString &variable : environment) {
        // Splits at the first equals sign, so the value may hold more of them: A=b=c sets A to
        // b=c.
        variables.insert(variable.section('=', 0, 0), variable.section('=', 1));
    }
    process.setProcessEnvironment(variables);
    process.start(QStringLiteral(VANTREL_PUBLISH), arguments);
    if (!process.waitForFinished(60000)) {
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

template<typename Number>
Number littleEndian(const QByteArray &bytes, qsizetype at)
{
    // Needs sizeof(Number) bytes from at on. The cast to uchar keeps a byte above 127 from being
    // sign-extended over the higher bits. The bytes 50 4b 03 04 read as quint32 give 0x04034b50.
    Number value = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        value |= Number(uchar(bytes[at + qsizetype(i)])) << (8 * i);
    }
    return value;
}

// An entry's local header, as the archive stores it.
struct LocalEntry
{
    QByteArray name;
    quint16 method = 0;
    quint16 time = 0;
    quint16 date = 0;
    quint16 extraLength = 0;
};

// The local headers of an archive in their order, stepping over each entry's
// data by the compressed size the header gives.
QList<LocalEntry> localEntries(const QByteArray &archive)
{
    QList<LocalEntry> entries;
    qsizetype at = 0;
    // A local header has 30 fixed bytes before its name. The signature test ends the walk at the
    // first record of another kind, such as the central directory after the last entry.
    while (at + 30 <= archive.size() && littleEndian<quint32>(archive, at) == 0x04034b50u) {
        LocalEntry entry;
        entry.method = littleEndian<quint16>(archive, at + 8);
        entry.time = littleEndian<quint16>(archive, at + 10);
        entry.date = littleEndian<quint16>(archive, at + 12);
        const quint32 compressed = littleEndian<quint32>(archive, at + 18);
        const quint16 nameLength = littleEndian<quint16>(archive, at + 26);
        entry.extraLength = littleEndian<quint16>(archive, at + 28);
        entry.name = archive.mid(at + 30, nameLength);
        entries << entry;
        // The header must give the real data size, or the walk lands inside the data and stops
        // early. An entry named lib/ with no extra field and no data moves it by 34 bytes.
        at += 30 + nameLength + entry.extraLength + compressed;
    }
    return entries;
}

} // namespace

class tst_Publish : public QObject
{
    Q_OBJECT

private slots:
    void indexAndPlanOfASmallPair();
    void packIsReproducibleAndKeepsUnchangedFiles();
    void badUseIsRefused_data();
    void badUseIsRefused();

private:
    QTemporaryDir m_scratch;
};

void tst_Publish::indexAndPlanOfASmallPair()
{
    // 64 KiB, of which the new package changes ten bytes in its fifth block
    // and one at its last byte.
    const QString old = m_scratch.filePath(QStringLiteral("pair/old.zip"));
    const QString package = m_scratch.filePath(QStringLiteral("pair/update.zip"));
    const QByteArray oldBytes = randomBytes(64 * 1024 + 100, 1);
    QByteArray newBytes = oldBytes;
    newBytes.replace(4 * 4096 + 10, 10, QByteArray(10, 'x'));
    // Inverting the byte makes it differ whatever the random data held there.
    newBytes[newBytes.size() - 1] = char(~newBytes.back());
    QVERIFY(writeFile(old, oldBytes));
    QVERIFY(writeFile(package, newBytes));

    const Run indexed = publish({QStringLiteral("index"), package});
    QCOMPARE(indexed.status, 0);
    // 436 is 96 bytes plus 20 for each of the 17 blocks; the 136 bytes expected for 2 blocks
    // further down fit the same sum.
    QCOMPARE(indexed.out, package.toUtf8() + ".delta: 17 blocks of 4096 bytes, 436 bytes\n");
    const ResultWith<DeltaIndex> index = DeltaIndex::parse(readFile(package + QStringLiteral(".delta")));
    QVERIFY2(index, qPrintable(index.errorString()));
    QCOMPARE(index->packageLength, newBytes.size());
    Blake2b hasher;
    QCOMPARE(index->packageHash, hasher.hash(newBytes));

    const Run planned = publish({QStringLiteral("plan"), old, package + QStringLiteral(".delta")});
    QCOMPARE(planned.status, 0);
    // The changed blocks are 4096 and 100 bytes long, so 4196 of 65636 bytes are fetched, and the
    // other 15 blocks give 61440 bytes to copy. The two do not touch, hence two requests; the byte
    // ranges include both ends.
    QCOMPARE(planned.out, "package: 65636 bytes in 17 blocks of 4096 bytes\n"
                          "found in "
                              + old.toUtf8()
                              + ": 15 of 17 blocks\n"
                                "fetch: 4196 bytes (6.39 %) in 2 requests\n"
                                "copy: 61440 bytes\n"
                                "  bytes=16384-20479\n"
                                "  bytes=65536-65635\n");

    const Run same = publish({QStringLiteral("plan"), package, package + QStringLiteral(".delta")});
    QCOMPARE(same.status, 0);
    QVERIFY2(same.out.contains("\nfetch: 0 bytes (0.00 %) in 0 requests\ncopy: 65636 bytes\n"), same.out);

    // This run writes to the same .delta name, so it comes after the plans that need 4096 byte
    // blocks. The 65636 bytes now make one full block and a tail of 100.
    const Run otherBlocks
        = publish({QStringLiteral("index"), QStringLiteral("--block-size"), QStringLiteral("65536"), package});
    QCOMPARE(otherBlocks.status, 0);
    QCOMPARE(otherBlocks.out, package.toUtf8() + ".delta: 2 blocks of 65536 bytes, 136 bytes\n");
}

void tst_Publish::packIsReproducibleAndKeepsUnchangedFiles()
{
    const QString first = m_scratch.filePath(QStringLiteral("pack/first"));
    const QString second = m_scratch.filePath(QStringLiteral("pack/second"));
    // The random part hardly shrinks and the run of one letter shrinks to very little, so the
    // library takes up about 200000 bytes of the archive, far more than the program.
    const QByteArray library = randomBytes(200000, 2) + QByteArray(100000, 'a');
    for (const QString &folder : {first, second}) {
        QVERIFY(writeFile(folder + QStringLiteral("/lib/libbig.so"), library));
        QVERIFY(writeFile(folder + QStringLiteral("/Zeta.txt"), "last in byte order of the upper case\n"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/empty")));
    }
    QVERIFY(writeFile(first + QStringLiteral("/program"), randomBytes(50000, 3)));
    QVERIFY(writeFile(second + QStringLiteral("/program"), randomBytes(50000, 4)));
    QFile(first + QStringLiteral("/program")).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Times on the disk play no part.
    QFile touched(second + QStringLiteral("/lib/libbig.so"));
    // setFileTime() needs an open file, and ReadWrite opens it without truncating the contents.
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QVERIFY(touched.setFileTime(QDateTime::fromSecsSinceEpoch(1000000000), QFileDevice::FileModificationTime));
    touched.close();

    const QStringList epoch{QStringLiteral("SOURCE_DATE_EPOCH=1700000000")};
    const QString a = m_scratch.filePath(QStringLiteral("pack/a.zip"));
    const QString again = m_scratch.filePath(QStringLiteral("pack/again.zip"));
    const QString b = m_scratch.filePath(QStringLiteral("pack/b.zip"));
    QCOMPARE(publish({QStringLiteral("pack"), first, a}, epoch).status, 0);
    QCOMPARE(publish({QStringLiteral("pack"), first, again}, epoch).status, 0);
    QCOMPARE(publish({QStringLiteral("pack"), second, b}, epoch).status, 0);
    const QByteArray archive = readFile(a);
    QCOMPARE(readFile(again), archive);
    QVERIFY(checkZipArchive(archive.size(), [&](qint64 at, char *data, qint64 size) {
        std::memcpy(data, archive.constData() + at, std::size_t(size));
        return true;
    }));

    // Sorted by the bytes of their names, folders with a slash; 2023-11-14
    // 22:13:20 UTC in DOS time; no extra fields; files deflated.
    const QList<LocalEntry> entries = localEntries(archive);
    QStringList names;
    for (const LocalEntry &entry : entries) {
        names << QString::fromUtf8(entry.name);
        // DOS dates count years from 1980 in the top 7 bits, then 4 bits of month and 5 of day:
        // 43, 11 and 14 give 22382.
        QCOMPARE(entry.date, quint16(((2023 - 1980) << 9) | (11 << 5) | 14));
        // Seconds are kept in steps of two, so 20 becomes 10 and the whole field is 45482.
        QCOMPARE(entry.time, quint16((22 << 11) | (13 << 5) | (20 / 2)));
        QCOMPARE(entry.extraLength, quint16(0));
        QCOMPARE(entry.method, quint16(entry.name.endsWith('/') ? 0 : 8));
    }
    QCOMPARE(names, QStringList({"Zeta.txt", "empty/", "lib/", "lib/libbig.so", "program"}));

    // The library's deflated bytes are the same in both archives: only the
    // program's run and the directory at the end differ.
    QCOMPARE(publish({QStringLiteral("index"), b}).status, 0);
    const Run planned = publish({QStringLiteral("plan"), a, b + QStringLiteral(".delta")});
    QCOMPARE(planned.status, 0);
    // The third line starts with the seven characters of "fetch: ", and the number ends at the
    // next space: "fetch: 4196 bytes" gives 4196. Should the line be missing, the result is 0 and
    // the lower bound below fails.
    const QByteArray fetch = planned.out.split('\n').value(2);
    const qint64 fetched = fetch.mid(7, fetch.indexOf(' ', 7) - 7).toLongLong();
    // Random bytes do not compress, so the program's 50000 have to be fetched whole; 16 KiB more
    // covers the partly changed blocks at its ends and the directory.
    QVERIFY2(fetched > 50000 && fetched < 50000 + 16 * 1024, fetch);
    QVERIFY(fetched < readFile(b).size() / 2);
}

void tst_Publish::badUseIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");
    const QString missing = m_scratch.filePath(QStringLiteral("no-such.zip"));
    const QString notIndex = m_scratch.filePath(QStringLiteral("not-an-index"));
    // The file exists but holds no index, so the rows using it fail for the reason they name, not
    // for want of a file.
    writeFile(notIndex, randomBytes(500, 5));

    // Status 2 answers a wrong command line, status 1 a well formed command that met a file or
    // folder it cannot use.
    QTest::newRow("no command") << QStringList{} << 2 << QByteArray("usage: vantrel-publish index");
    QTest::newRow("unknown command") << QStringList{"sign", "update.zip"} << 2 << QByteArray("usage:");
    QTest::newRow("plan without its index") << QStringList{"plan", notIndex} << 2 << QByteArray("usage:");
    QTest::newRow("block size out of range") << QStringList{"index", "--block-size", "512", notIndex} << 2
                                             << QByteArray("power of two from 1024 to 1048576");
    QTest::newRow("package missing") << QStringList{"index", missing} << 1 << QByteArray("no-such.zip: ");
    QTest::newRow("plan with a damaged index")
        << QStringList{"plan", notIndex, notIndex} << 1 << QByteArray("the block index is damaged (not a block index)");
    QTest::newRow("pack a file") << QStringList{"pack", notIndex, m_scratch.filePath("x.zip")} << 1
                                 << QByteArray("not a folder");
}

void tst_Publish::badUseIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    const Run run = publish(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(says), run.err);
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(tst_Publish)
#include "tst_publish.moc"
