#pragma once

#include "platform/blake2b.h"
#include "platform/byte_source.h"
#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <atomic>
#include <vector>

namespace vantrel {

// The block index of a package, published beside it as update.zip.delta: the
// package's length and BLAKE2b-512, and for each block of blockSize bytes
// (the last one may be shorter) a weak sum that rolls and a block hash.
// docs/delta-index.md describes the format byte for byte.
struct DeltaIndex
{
    static constexpr qint64 defaultBlockSize = 4096;
    static constexpr qint64 minBlockSize = 1024;
    static constexpr qint64 maxBlockSize = 1024 * 1024;
    // The fixed part of the file, before the blocks, and each block's record.
    static constexpr qint64 headerBytes = 96;
    static constexpr qint64 blockRecordBytes = 20;

    qint64 blockSize = defaultBlockSize;
    qint64 packageLength = 0;
    Blake2b512 packageHash{};
    // One of each per block, in the package's order.
    std::vector<quint32> weakSums;
    std::vector<BlockHash> blockHashes;

    qint64 blockCount() const { return qint64(weakSums.size()); }
    qint64 blockOffset(qint64 block) const { return block * blockSize; }
    qint64 blockLength(qint64 block) const { return qMin(blockSize, packageLength - blockOffset(block)); }

    // The index file's bytes.
    QByteArray serialize() const;

    // Reads an index file. A Package failure, "the block index is damaged"
    // with what is wrong, when bytes are not exactly one index of this
    // version: too short, another magic or version, a block size that is not
    // a power of two from minBlockSize to maxBlockSize, a block count that
    // does not follow from the length, a size that does not hold that many
    // blocks, bytes after the last. Nothing is allocated before the size
    // has been found to hold what the header claims.
    static ResultWith<DeltaIndex> parse(QByteArrayView bytes);
    // The size of the whole index file that header, its first headerBytes
    // bytes or more, begins; the same failures as parse() for a header that
    // no index of this version has.
    static ResultWith<qint64> fileSize(QByteArrayView header);
};

// The weak sum of one block: a polynomial hash of its bytes, which
// WeakSum::roll moves along a file one byte at a time.
class WeakSum
{
public:
    static quint32 of(const uchar *data, qint64 size);

    // For windows of size bytes.
    explicit WeakSum(qint64 size);
    // The sum of the window one byte further on: out leaves it, in enters.
    quint32 roll(quint32 sum, uchar out, uchar in) const
    {
        return (sum - (quint32(out) + 1) * m_outFactor) * multiplier + (quint32(in) + 1);
    }

    static constexpr quint32 multiplier = 0x9E3779B1u;

private:
    // multiplier to the power of the window's size less one.
    quint32 m_outFactor = 1;
};

// The index of the package that source holds, in blocks of blockSize bytes
// (a power of two from DeltaIndex::minBlockSize to maxBlockSize). A Write
// failure when the package cannot be read, Cancelled when cancel was raised.
ResultWith<DeltaIndex> makeDeltaIndex(ByteSource &source, qint64 blockSize = DeltaIndex::defaultBlockSize,
                                      const std::atomic_bool *cancel = nullptr);

// Whether size is a block size that an index may have.
bool isValidBlockSize(qint64 size);

} // namespace vantrel
