/*
 * Checks the block index of a package, from the hash it is built on to the bytes of its file. The
 * packages are random bytes held in memory and cut into blocks, and indexOf builds their index
 * through makeDeltaIndex. The tests then compare the index with hashes and sums taken directly
 * from the package, pass it through serialize and parse, and damage a good file in one place after
 * another to see it refused with the right reason. A file read piece by piece is covered too,
 * since the size computed from the header is checked for good and bad files alike.
 */
#include "platform/blake2b.h"
#include "platform/byte_source.h"
#include "platform/delta_index.h"
#include "support/random_bytes.h"

#include <QTest>

#include <cstring>

using namespace vantrel;
using vantrel::test::randomBytes;

namespace {

QByteArray hex(const uchar *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toHex();
}

// Overwrites a header field in place, low byte first, with the width given by the type:
// put<quint32>(b, 12, 1536) writes 00 06 00 00. Naming the type matters, as a plain int would
// write four bytes into an eight-byte field.
template<typename Number>
void put(QByteArray &bytes, qsizetype at, Number value)
{
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        bytes[at + qsizetype(i)] = char(uchar(value >> (8 * i)));
    }
}

DeltaIndex indexOf(const QByteArray &package, qint64 blockSize)
{
    MemorySource source(package);
    return makeDeltaIndex(source, blockSize).value();
}

} // namespace

class tst_DeltaIndex : public QObject
{
    Q_OBJECT

private slots:
    void hashIsBlake2b512InAnyPieces();
    void indexDescribesThePackage();
    void indexSurvivesItsFile();
    void badIndexIsRefused_data();
    void badIndexIsRefused();
};

void tst_DeltaIndex::hashIsBlake2b512InAnyPieces()
{
    // RFC 7693's example, then the same hash taken in uneven pieces after a
    // hash left unfinished.
    const QByteArray abc = "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                           "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
    Blake2b hasher;
    QCOMPARE(hex(hasher.hash("abc").data(), 64), abc);
    // These bytes are never finished. The next hash() must start afresh, or they would change its
    // result.
    hasher.update("leftover");
    QCOMPARE(hex(hasher.hash("abc").data(), 64), abc);

    const QByteArray data = randomBytes(300000, 1);
    const Blake2b512 whole = hasher.hash(data);
    // BLAKE2b works on 128-byte blocks, so the pieces fall just short of one, fill it exactly and
    // run just over it. The same hasher serves every round, which means finish() has to leave it
    // ready for new data.
    for (const qsizetype piece : {1, 127, 128, 129, 65536}) {
        for (qsizetype at = 0; at < data.size(); at += piece) {
            hasher.update(QByteArrayView(data).sliced(at, qMin(piece, data.size() - at)));
        }
        QCOMPARE(hasher.finish(), whole);
    }
    const BlockHash block = hasher.blockHash(data.constData(), std::size_t(data.size()));
    // A block hash is the beginning of the full 64-byte hash. BLAKE2b set to a shorter output
    // would give different bytes, so the two are not interchangeable.
    QVERIFY(std::memcmp(block.data(), whole.data(), block.size()) == 0);
    QVERIFY(Blake2b::implementation() == QByteArrayView("OpenSSL")
            || Blake2b::implementation() == QByteArrayView("libsodium"));
}

void tst_DeltaIndex::indexDescribesThePackage()
{
    const qint64 blockSize = 1024;
    // Five whole blocks and one of 300 bytes, so six in all.
    const QByteArray package = randomBytes(5 * blockSize + 300, 2);
    const DeltaIndex index = indexOf(package, blockSize);
    QCOMPARE(index.packageLength, package.size());
    QCOMPARE(index.blockCount(), 6);
    Blake2b hasher;
    QCOMPARE(index.packageHash, hasher.hash(package));
    for (qint64 block = 0; block < index.blockCount(); ++block) {
        // mid stops at the end of the package, so the last block is hashed over its 300 bytes
        // without padding.
        const QByteArray bytes = package.mid(block * blockSize, blockSize);
        QCOMPARE(index.blockLength(block), bytes.size());
        QCOMPARE(index.blockHashes[block], hasher.blockHash(bytes.constData(), std::size_t(bytes.size())));
        QCOMPARE(index.weakSums[block], WeakSum::of(reinterpret_cast<const uchar *>(bytes.constData()), bytes.size()));
    }
    QCOMPARE(index.serialize().size(), DeltaIndex::headerBytes + 6 * DeltaIndex::blockRecordBytes);

    // The weak sum rolled one byte at a time is the sum of each window.
    const WeakSum roller(blockSize);
    const auto *data = reinterpret_cast<const uchar *>(package.constData());
    quint32 sum = WeakSum::of(data, blockSize);
    for (qint64 at = 1; at + blockSize <= package.size(); ++at) {
        // For at = 1 the window loses byte 0 and gains byte 1024. Each sum is built on the one
        // before, so an error would carry on to later windows; that is why comparing every 97th
        // window and the last one is enough.
        sum = roller.roll(sum, data[at - 1], data[at - 1 + blockSize]);
        if (at % 97 == 0 || at + blockSize == package.size()) {
            QCOMPARE(sum, WeakSum::of(data + at, blockSize));
        }
    }
}

void tst_DeltaIndex::indexSurvivesItsFile()
{
    // No block at all, one exactly full, a second block holding a single byte, and three blocks of
    // which the last is one byte short.
    for (const qint64 length : {qint64(0), qint64(4096), qint64(4097), qint64(3 * 4096 - 1)}) {
        const DeltaIndex index = indexOf(randomBytes(length, 3), 4096);
        const ResultWith<DeltaIndex> read = DeltaIndex::parse(index.serialize());
        QVERIFY2(read, qPrintable(read.errorString()));
        QCOMPARE(read->blockSize, index.blockSize);
        QCOMPARE(read->packageLength, index.packageLength);
        QCOMPARE(read->packageHash, index.packageHash);
        QCOMPARE(read->weakSums, index.weakSums);
        QCOMPARE(read->blockHashes, index.blockHashes);
        // Its header alone gives the file's size, for a reader that takes
        // the file as it arrives.
        const QByteArray file = index.serialize();
        QCOMPARE(DeltaIndex::fileSize(file.left(DeltaIndex::headerBytes)).value(), qint64(file.size()));
    }
}

void tst_DeltaIndex::badIndexIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    // Three blocks of 1 KiB and a short one: the header's fields at 8
    // (version), 12 (block size), 16 (length) and 24 (block count).
    const QByteArray good = indexOf(randomBytes(3 * 1024 + 10, 4), 1024).serialize();
    // Works on a copy, so the rows do not add up their damage and good stays intact for the next
    // one.
    const auto changed = [&](auto change) {
        QByteArray bytes = good;
        change(bytes);
        return bytes;
    };
    const QString tooShort = "too short", size = "its size does not hold its blocks",
                  disagree = "its length and block count disagree", blockSize = "block size out of range";

    QTest::newRow("empty") << QByteArray() << tooShort;
    QTest::newRow("header cut short") << good.left(DeltaIndex::headerBytes - 1) << tooShort;
    QTest::newRow("header alone") << good.left(DeltaIndex::headerBytes) << size;
    QTest::newRow("last block cut short") << good.chopped(1) << size;
    QTest::newRow("a block missing") << good.chopped(DeltaIndex::blockRecordBytes) << size;
    QTest::newRow("a byte after the last block") << good + '\0' << size;
    QTest::newRow("a block after the last one") << good + QByteArray(DeltaIndex::blockRecordBytes, '\0') << size;
    QTest::newRow("another magic") << changed([](QByteArray &b) { b[0] = 'v'; }) << "not a block index";
    QTest::newRow("a zip archive") << changed([](QByteArray &b) { b.replace(0, 4, "PK\3\4"); }) << "not a block index";
    QTest::newRow("another version") << changed([](QByteArray &b) { put<quint32>(b, 8, 2); }) << "another version";
    QTest::newRow("block size 0") << changed([](QByteArray &b) { put<quint32>(b, 12, 0); }) << blockSize;
    QTest::newRow("block size 512") << changed([](QByteArray &b) { put<quint32>(b, 12, 512); }) << blockSize;
    QTest::newRow("block size 2 MiB") << changed([](QByteArray &b) { put<quint32>(b, 12, 2u << 20); }) << blockSize;
    QTest::newRow("block size not a power of two")
        << changed([](QByteArray &b) { put<quint32>(b, 12, 1536); }) << blockSize;
    // The length is 3082 bytes: 2048-byte blocks would make two of it, while the header still
    // counts four.
    QTest::newRow("block size 2 KiB, so two blocks for the length")
        << changed([](QByteArray &b) { put<quint32>(b, 12, 2048); }) << disagree;
    // 4106 bytes would need five blocks.
    QTest::newRow("length one block longer")
        << changed([](QByteArray &b) { put<quint64>(b, 16, 4 * 1024 + 10); }) << disagree;
    QTest::newRow("length of whole blocks only")
        << changed([](QByteArray &b) { put<quint64>(b, 16, 3 * 1024); }) << disagree;
    QTest::newRow("length 0 with blocks") << changed([](QByteArray &b) { put<quint64>(b, 16, 0); }) << disagree;
    // The length is 2^64 - 6. Rounding it up to whole blocks by adding 1023 would wrap round to
    // 1017, which is no block at all.
    QTest::newRow("length near 2^64") << changed([](QByteArray &b) { put<quint64>(b, 16, ~quint64(0) - 5); })
                                      << disagree;
    // Counts that an allocation would trust: each would ask for far more
    // memory than the machine has.
    QTest::newRow("count 2^60 in a small file") << changed([](QByteArray &b) {
        put<quint64>(b, 24, quint64(1) << 60);
        put<quint64>(b, 16, quint64(1) << 62);
    }) << size;
    // The count is 922337203685477581, and twenty times that is 2^64 + 4. A product taken in 64
    // bits would come out as 4.
    QTest::newRow("count that wraps times 20")
        << changed([](QByteArray &b) { put<quint64>(b, 24, (~quint64(0) / 20) + 1); }) << size;
    // Five blocks do not fit the length of 3082 either. The reason expected is the size, so parse
    // has to compare the file's size with the count before it compares the count with the length.
    QTest::newRow("count one more than the file holds")
        << changed([](QByteArray &b) { put<quint64>(b, 24, 5); }) << size;
}

// All the damage is reported with the same kind and the same sentence; only the reason in brackets
// tells the rows apart.
void tst_DeltaIndex::badIndexIsRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const ResultWith<DeltaIndex> read = DeltaIndex::parse(bytes);
    QVERIFY(!read);
    QCOMPARE(read.kind(), Result::Kind::Package);
    QCOMPARE(read.errorString(), QStringLiteral("the block index is damaged (%1)").arg(reason));
    // Read as it arrives, it is refused by its header, or ends short of the
    // size its header gives, or goes on past it.
    const ResultWith<qint64> size = DeltaIndex::fileSize(bytes);
    QVERIFY(!size || *size != bytes.size());
}

QTEST_GUILESS_MAIN(tst_DeltaIndex)
#include "tst_delta_index.moc"
