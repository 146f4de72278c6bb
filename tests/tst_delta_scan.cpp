/*
 * Checks the search for a new package's blocks in an old one, and the plan of copies and downloads
 * made from what was found. The scan tests index a package, run scanDelta over an old package and
 * check both the offsets reported and the blocks handed over on the way, with and without block
 * hashes taken ahead by another thread. Further tests cover misleading weak sums, cancelling, a
 * receiver that refuses a block and a source that cannot be read. The plan tests run no scan: they
 * write the offsets by hand and compare the pieces from planDelta with a list.
 */
#include "platform/byte_source.h"
#include "platform/delta_index.h"
#include "platform/delta_plan.h"
#include "platform/delta_scan.h"
#include "support/random_bytes.h"

#include <QTest>

#include <atomic>

using namespace vantrel;
using vantrel::test::randomBytes;

namespace {

// The block size for the indexes, the old packages and the plans alike, so the offsets in the
// tests are multiples of it. Some lambdas below have a parameter of the same name, which is a
// block's number and hides this constant.
constexpr qint64 block = 1024;

DeltaIndex indexOf(const QByteArray &package)
{
    MemorySource source(package);
    return makeDeltaIndex(source, block).value();
}

// The scan of old against index; handed, when given, collects the bytes of
// the blocks handed over in order, which must come one after the other.
DeltaScan scanOf(const DeltaIndex &index, const QByteArray &old, QByteArray *handed = nullptr,
                 BlockHashesAhead *ahead = nullptr)
{
    MemorySource source(old);
    const std::atomic_bool never{false};
    // The number of the block expected next. The callback holds it by reference, so it keeps
    // counting through the whole scan.
    qint64 next = 0;
    FoundInOrder inOrder;
    // Without handed the callback stays empty, and the scan gets nothing to hand blocks to.
    if (handed) {
        inOrder = [&](qint64 block, const char *data, qint64 length) {
            // The last block may be shorter than the others, so the length is compared with the
            // index and not with the block size. A refusal comes back as an error from the scan.
            if (block != next++ || length != index.blockLength(block)) {
                return Result(Result::Kind::Write, QStringLiteral("block %1 handed over out of order").arg(block));
            }
            handed->append(data, length);
            return Result();
        };
    }
    // Takes the value without looking at the error, so this helper is for scans that are expected
    // to succeed. Tests that expect a failure call scanDelta themselves.
    return scanDelta(index, source, never, inOrder, ahead).value();
}

// The blocks that the scan did not find, after checking that each one it
// found lies in old exactly where it says.
QList<qint64> missingBlocks(const QByteArray &package, const QByteArray &old, const DeltaScan &scan)
{
    QList<qint64> missing;
    for (qint64 at = 0; at < qint64(scan.oldOffsets.size()); ++at) {
        const qint64 offset = scan.oldOffsets[std::size_t(at)];
        const QByteArray wanted = package.mid(at * block, block);
        if (offset == DeltaScan::missing) {
            missing << at;
        } else if (old.mid(offset, wanted.size()) != wanted) {
            // No expected list contains -2, so returning it makes the caller's comparison fail;
            // the warning says which block was wrong.
            qWarning("block %lld found at %lld does not hold its bytes", at, offset);
            return {-2};
        }
    }
    return missing;
}

// A source that raises the scan's cancel flag once it has been read from
// reads times.
class CancellingSource final : public ByteSource
{
public:
    // The flag is kept by reference and must outlive this source. The bytes are held through a
    // MemorySource, which does the actual reading.
    CancellingSource(QByteArrayView bytes, std::atomic_bool &cancel, int reads)
        : m_bytes(bytes)
        , m_cancel(cancel)
        , m_left(reads)
    {}
    qint64 size() const override { return m_bytes.size(); }
    bool readAt(qint64 offset, char *data, qint64 size) override
    {
        ++readCount;
        // The flag goes up before the bytes of that read are delivered, and the read still
        // succeeds. The scan must therefore notice the flag itself; no failed read helps it.
        if (--m_left == 0) {
            m_cancel = true;
        }
        return m_bytes.readAt(offset, data, size);
    }
    // Lets the test see whether the scan went on reading after the flag was raised.
    int readCount = 0;

private:
    MemorySource m_bytes;
    std::atomic_bool &m_cancel;
    int m_left;
};

using Piece = DeltaPiece;
constexpr auto Old = DeltaPiece::Source::Old;
constexpr auto Server = DeltaPiece::Source::Server;

} // namespace

class tst_DeltaScan : public QObject
{
    Q_OBJECT

private slots:
    void scanFindsWhatTheOldPackageHolds_data();
    void scanFindsWhatTheOldPackageHolds();
    void weakSumAloneFindsNothing();
    void weakSumsMatchingEverywhereCostABoundedScan();
    void cancelEndsTheScan();
    void refusedBlockEndsTheScan();
    void unreadableOldPackageFailsTheScan();
    void planFollowsTheScan_data();
    void planFollowsTheScan();
};

void tst_DeltaScan::scanFindsWhatTheOldPackageHolds_data()
{
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QList<qint64>>("missing");
    // How many of the package's first blocks the scan finds in their order
    // and hands over as it finds them.
    QTest::addColumn<qint64>("inOrder");

    // 40 whole blocks and a short one of 300 bytes.
    const QByteArray package = randomBytes(40 * block + 300, 1);
    const QByteArray other = randomBytes(8 * block, 2);
    const auto blocks = [&](qint64 first, qint64 count) {
        return package.mid(first * block, count * block);
    };
    const auto changedAt = [&](qint64 at) {
        QByteArray changed = package;
        // Exclusive or with a value other than zero changes the byte whatever it was, so the
        // damage cannot vanish by chance.
        changed[at] = char(changed[at] ^ 0x5a);
        return changed;
    };

    QTest::newRow("the same package") << package << package << QList<qint64>{} << qint64(41);
    // Blocks 8 to 40 are found too, but the order breaks at the missing block 7, so seven blocks
    // are handed over: 0 to 6.
    QTest::newRow("one byte tampered in block 7")
        << package << changedAt(7 * block + 100) << QList<qint64>{7} << qint64(7);
    QTest::newRow("the short last block changed")
        << package << changedAt(package.size() - 1) << QList<qint64>{40} << qint64(40);
    // Blocks 0 to 29 follow one another from offset 10 * 1024 on. Block 30 lies before them in the
    // old package, so the run in order ends at 30 although nothing is missing.
    QTest::newRow("blocks moved: 30 to 39 first, then 0 to 29")
        << package << blocks(30, 10) + blocks(0, 30) + package.right(300) << QList<qint64>{} << qint64(30);
    // Blocks 0 to 4 come first and block 5 is met at the very end. By then block 6 has gone by, so
    // six blocks are handed over.
    QTest::newRow("block 5 moved to the end")
        << package << blocks(0, 5) + blocks(6, 34) + package.right(300) + blocks(5, 1) << QList<qint64>{} << qint64(6);
    // The blocks after the insertion lie 77 bytes off the block grid, so they can only be found at
    // unaligned offsets. Block 10 itself is split and has to be missing.
    QTest::newRow("bytes put in the middle of block 10")
        << package << package.left(10 * block + 500) + other.left(77) + package.mid(10 * block + 500)
        << QList<qint64>{10} << qint64(10);
    // The opposite shift: 77 bytes are gone, and the later blocks lie that much before the grid.
    QTest::newRow("bytes taken out of block 10")
        << package << package.left(10 * block + 500) + package.mid(10 * block + 577) << QList<qint64>{10} << qint64(10);
    QTest::newRow("old package longer: bytes before and after")
        << package << other.left(333) + package + other << QList<qint64>{} << qint64(41);
    // The old package ends with 900 bytes of block 20. A part of a block is no match, so 20 is
    // missing with all that follow.
    QTest::newRow("old package shorter: cut in block 20")
        << package << package.left(20 * block + 900)
        << QList<qint64>{20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}
        << qint64(20);
    QTest::newRow("old package shorter than a block") << package << package.left(700) << [] {
        QList<qint64> all;
        for (qint64 at = 0; at <= 40; ++at) {
            all << at;
        }
        return all;
    }() << qint64(0);
    QTest::newRow("old package empty") << package.left(2 * block) << QByteArray() << QList<qint64>{0, 1} << qint64(0);
    QTest::newRow("another package") << package.left(8 * block) << other << QList<qint64>{0, 1, 2, 3, 4, 5, 6, 7}
                                     << qint64(0);
    // The package is block 3 twice, then 4, then 3 again, and the old package holds 2, 3 and 4
    // once. All four are found, but the second copy of block 3 would need bytes already passed, so
    // one block is handed over in order.
    const QByteArray repeated = blocks(3, 1) + blocks(3, 1) + blocks(4, 1) + blocks(3, 1);
    QTest::newRow("one old block serves every copy of it") << repeated << blocks(2, 3) << QList<qint64>{} << qint64(1);
}

void tst_DeltaScan::scanFindsWhatTheOldPackageHolds()
{
    QFETCH(QByteArray, package);
    QFETCH(QByteArray, old);
    QFETCH(QList<qint64>, missing);
    QFETCH(qint64, inOrder);
    const DeltaIndex index = indexOf(package);
    QByteArray handed;
    const DeltaScan scan = scanOf(index, old, &handed);
    QCOMPARE(missingBlocks(package, old, scan), missing);
    QVERIFY(!scan.boundReached);
    QCOMPARE(scan.handedOver, inOrder);
    // The blocks handed over must join up to the beginning of the package. With all 41 in order,
    // 41 * 1024 goes past its 41260 bytes, hence the smaller of the two.
    QVERIFY(handed == package.left(qMin(inOrder * block, qint64(package.size()))));
    if (old == package) {
        // Aligned blocks first: one block hash a block, no search.
        QCOMPARE(scan.blockHashes, index.blockCount());
    }

    // The same scan with the old package's block hashes taken ahead, all of
    // them before the scan, and on a thread that races it: the same blocks
    // found and handed over.
    for (const bool waited : {true, false}) {
        BlockHashesAhead ahead(std::make_unique<MemorySource>(old), block);
        const qint64 wholeBlocks = old.size() / block;
        // Waits for the hash of the last whole block. An old package shorter than one block has
        // none, and the offset asked for would be negative.
        if (waited && wholeBlocks > 0) {
            QTRY_VERIFY(ahead.at((wholeBlocks - 1) * block).has_value());
        }
        QByteArray handedAhead;
        const DeltaScan withAhead = scanOf(index, old, &handedAhead, &ahead);
        QCOMPARE(withAhead.oldOffsets, scan.oldOffsets);
        QCOMPARE(withAhead.handedOver, scan.handedOver);
        QVERIFY(handedAhead == handed);
        if (waited && old == package) {
            // Only whole blocks count as taken ahead: 40 of the 41 when the packages are the same,
            // since the last has 300 bytes.
            QCOMPARE(withAhead.hashesTakenAhead, wholeBlocks);
        }
    }
}

void tst_DeltaScan::weakSumAloneFindsNothing()
{
    // Block 3 of the index gets the weak sum of bytes that the old package
    // holds: the weak sum hits, the block hash does not, and block 3 stays
    // missing. Block 5 keeps its own weak sum next to a twin of it.
    const QByteArray package = randomBytes(10 * block, 3);
    const QByteArray old
        = randomBytes(700, 4) + package.left(3 * block) + randomBytes(block, 5) + package.mid(4 * block);
    DeltaIndex index = indexOf(package);
    // The window starts 100 bytes into the random beginning, so it covers 600 of those bytes and
    // the first 424 of block 0. It matches no block of the package.
    const QByteArray decoy = old.mid(100, block);
    index.weakSums[3] = WeakSum::of(reinterpret_cast<const uchar *>(decoy.constData()), block);
    // Block 6 now claims the sum of block 5, which its own bytes do not have. It still has to be
    // found, as the list below names block 3 alone.
    index.weakSums[6] = index.weakSums[5];
    const DeltaScan scan = scanOf(index, old);
    QCOMPARE(missingBlocks(package, old, scan), QList<qint64>{3});
}

void tst_DeltaScan::weakSumsMatchingEverywhereCostABoundedScan()
{
    // Every window of an old package of zeros has the weak sum that every
    // block of the index claims; none holds a block.
    const QByteArray old(256 * block, '\0');
    // Random blocks, so that no window of zeros can pass the block hash.
    DeltaIndex index = indexOf(randomBytes(64 * block, 6));
    const quint32 zeros = WeakSum::of(reinterpret_cast<const uchar *>(old.constData()), block);
    std::fill(index.weakSums.begin(), index.weakSums.end(), zeros);
    const DeltaScan scan = scanOf(index, old);
    QCOMPARE(scan.foundBlocks(), 0);
    QVERIFY(scan.boundReached);
    // The limit is 2 * 257 + 2 * 64 + 64 = 706 block hashes. Hashing at each of the 261121 window
    // positions would take far more.
    QVERIFY2(scan.blockHashes <= 2 * (256 + 1) + 2 * 64 + 64, qPrintable(QString::number(scan.blockHashes)));
}

void tst_DeltaScan::cancelEndsTheScan()
{
    // 4 MiB, so that the scan reads the old package in several pieces; the
    // search runs through all of it, as nothing matches.
    const QByteArray old = randomBytes(4 << 20, 7);
    const DeltaIndex index = indexOf(randomBytes(64 * block, 8));
    std::atomic_bool cancel{false};
    // Raises the flag during the first read, so a read count of 1 shows that the scan stopped
    // before asking for more.
    CancellingSource source(old, cancel, 1);
    const ResultWith<DeltaScan> scan = scanDelta(index, source, cancel);
    QCOMPARE(scan.kind(), Result::Kind::Cancelled);
    QCOMPARE(source.readCount, 1);

    // A flag raised before the start counts as well, even for an old package that matches in full.
    std::atomic_bool cancelledBefore{true};
    MemorySource same(old);
    QCOMPARE(scanDelta(indexOf(old), same, cancelledBefore).kind(), Result::Kind::Cancelled);
}

void tst_DeltaScan::refusedBlockEndsTheScan()
{
    const QByteArray package = randomBytes(10 * block, 10);
    MemorySource old(package);
    const std::atomic_bool never{false};
    int taken = 0;
    const ResultWith<DeltaScan> scan = scanDelta(indexOf(package), old, never, [&](qint64 block, const char *, qint64) {
        ++taken;
        return block == 3 ? Result(Result::Kind::Write, QStringLiteral("the disk took no more bytes")) : Result();
    });
    QCOMPARE(scan.kind(), Result::Kind::Write);
    QCOMPARE(scan.errorString(), QStringLiteral("the disk took no more bytes"));
    // Blocks 0, 1 and 2 are accepted and block 3 is refused. A fifth call would mean that the scan
    // went on after the refusal; the receiver's own error must come out unchanged.
    QCOMPARE(taken, 4);
}

void tst_DeltaScan::unreadableOldPackageFailsTheScan()
{
    class Unreadable final : public ByteSource
    {
    public:
        // Promises ten blocks, so the scan has reason to read, and the failure comes from readAt
        // instead of from an empty source.
        qint64 size() const override { return 10 * block; }
        bool readAt(qint64, char *, qint64) override { return false; }
    } old;
    const std::atomic_bool never{false};
    const ResultWith<DeltaScan> scan = scanDelta(indexOf(randomBytes(10 * block, 9)), old, never);
    // A failed read must end the scan with an error. Reporting all blocks as missing would hide it
    // behind a full download.
    QCOMPARE(scan.kind(), Result::Kind::Write);
}

void tst_DeltaScan::planFollowsTheScan_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::addColumn<int>("maxRequests");
    QTest::addColumn<QList<Piece>>("pieces");

    // Blocks of 1 KiB, so that the 16 KiB gap rule is sixteen blocks.
    const auto aligned = [](qint64 count) {
        QList<qint64> offsets;
        for (qint64 at = 0; at < count; ++at) {
            offsets << at * block;
        }
        return offsets;
    };
    const auto without = [](QList<qint64> offsets, const QList<qint64> &missing) {
        for (const qint64 at : missing) {
            offsets[at] = DeltaScan::missing;
        }
        return offsets;
    };
    const qint64 k = block;

    // A piece gives its source, its place in the package, its length and, for a copy, its place in
    // the old package. The copy ends with the package at 100 KiB + 10, not at the end of a 101st
    // full block.
    QTest::newRow("everything kept: one copy, no request")
        << 100 * k + 10 << aligned(101) << 64 << QList<Piece>{{Old, 0, 100 * k + 10, 0}};
    QTest::newRow("empty package") << qint64(0) << QList<qint64>{} << 64 << QList<Piece>{};
    QTest::newRow("one block missing") << 100 * k << without(aligned(100), {40}) << 64
                                       << QList<Piece>{{Old, 0, 40 * k, 0},
                                                       {Server, 40 * k, k, 0},
                                                       {Old, 41 * k, 59 * k, 41 * k}};
    QTest::newRow("short last block missing") << 100 * k + 10 << without(aligned(101), {100}) << 64
                                              << QList<Piece>{{Old, 0, 100 * k, 0}, {Server, 100 * k, 10, 0}};
    // Blocks 0 and 1 lie next to each other in the old package, at 2 KiB and 3 KiB, and make one
    // copy. Blocks 2 and 3 lie elsewhere and get a copy each, although all four are neighbours in
    // the package.
    QTest::newRow("blocks found elsewhere: a copy each run")
        << 4 * k << QList<qint64>{2 * k, 3 * k, 0, 7 * k} << 64
        << QList<Piece>{{Old, 0, 2 * k, 2 * k}, {Old, 2 * k, k, 0}, {Old, 3 * k, k, 7 * k}};
    // Blocks 11 to 26 between the two missing ones are 16 KiB. They are downloaded although the
    // old package has them, which turns two requests into one of 18 blocks.
    QTest::newRow("a gap of 16 KiB is fetched with its neighbours")
        << 100 * k << without(aligned(100), {10, 27}) << 64
        << QList<Piece>{{Old, 0, 10 * k, 0}, {Server, 10 * k, 18 * k, 0}, {Old, 28 * k, 72 * k, 28 * k}};
    // Blocks 11 to 27 are one block over the limit, so they are copied and the two missing blocks
    // are requested separately.
    QTest::newRow("a gap of 17 KiB is not") << 100 * k << without(aligned(100), {10, 28}) << 64
                                            << QList<Piece>{{Old, 0, 10 * k, 0},
                                                            {Server, 10 * k, k, 0},
                                                            {Old, 11 * k, 17 * k, 11 * k},
                                                            {Server, 28 * k, k, 0},
                                                            {Old, 29 * k, 71 * k, 29 * k}};
    // The gaps between the missing blocks are 19, 39 and 18 blocks long. Three requests are
    // allowed for four missing blocks, so the gap of 18 is downloaded and blocks 60 to 79 become
    // one request.
    QTest::newRow("too many requests: the shortest gap goes first")
        << 100 * k << without(aligned(100), {0, 20, 60, 79}) << 3
        << QList<Piece>{{Server, 0, k, 0},           {Old, k, 19 * k, k},
                        {Server, 20 * k, k, 0},      {Old, 21 * k, 39 * k, 21 * k},
                        {Server, 60 * k, 20 * k, 0}, {Old, 80 * k, 20 * k, 80 * k}};
    // Both gaps have to go, which leaves a single request from block 0 to block 60.
    QTest::newRow("at most one request") << 100 * k << without(aligned(100), {0, 20, 60}) << 1
                                         << QList<Piece>{{Server, 0, 61 * k, 0}, {Old, 61 * k, 39 * k, 61 * k}};
    QList<qint64> mostlyMissing = aligned(100);
    std::fill(mostlyMissing.begin(), mostlyMissing.begin() + 71, DeltaScan::missing);
    // Above the limit the 29 blocks that could be copied are given up for one download of
    // everything. The next row, with exactly 70 %, still copies its 30.
    QTest::newRow("71 % missing: a full download")
        << 100 * k << mostlyMissing << 64 << QList<Piece>{{Server, 0, 100 * k, 0}};
    QList<qint64> seventy = aligned(100);
    std::fill(seventy.begin(), seventy.begin() + 70, DeltaScan::missing);
    QTest::newRow("70 % missing: still a plan")
        << 100 * k << seventy << 64 << QList<Piece>{{Server, 0, 70 * k, 0}, {Old, 70 * k, 30 * k, 70 * k}};
    QTest::newRow("nothing kept") << 3 * k << QList<qint64>{-1, -1, -1} << 64 << QList<Piece>{{Server, 0, 3 * k, 0}};
}

void tst_DeltaScan::planFollowsTheScan()
{
    QFETCH(qint64, length);
    QFETCH(QList<qint64>, offsets);
    QFETCH(int, maxRequests);
    QFETCH(QList<Piece>, pieces);
    DeltaIndex index;
    index.blockSize = block;
    index.packageLength = length;
    // Only the number of blocks is set here, with no real sums or hashes. The plan has to come
    // from the lengths and the offsets alone.
    index.weakSums.resize(std::size_t(offsets.size()));
    index.blockHashes.resize(std::size_t(offsets.size()));
    DeltaScan scan;
    scan.oldOffsets.assign(offsets.begin(), offsets.end());
    // The other limits keep their defaults, which the 16 KiB and 70 % rows depend on.
    DeltaPlanLimits limits;
    limits.maxRequests = maxRequests;
    const DeltaPlan plan = planDelta(index, scan, limits);
    QCOMPARE(QList<Piece>(plan.pieces.begin(), plan.pieces.end()), pieces);
    qint64 fetched = 0;
    for (const Piece &piece : pieces) {
        // Added up from the expected pieces, so fetchedBytes is checked against the table and not
        // against the plan's own list.
        fetched += piece.source == Server ? piece.length : 0;
    }
    QCOMPARE(plan.fetchedBytes(), fetched);
}

QTEST_GUILESS_MAIN(tst_DeltaScan)
#include "tst_delta_scan.moc"
