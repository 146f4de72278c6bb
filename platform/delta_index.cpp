/*
 * Builds the block index of a package, writes it as bytes and reads such bytes back.
 * makeDeltaIndex() goes through the package once, taking the digest of the whole and a weak sum
 * and hash for each block; serialize() lays these out as a fixed header and one record a block. In
 * the other direction parse() and fileSize() share checkHeader(), which must pass before they use
 * the block size as a divisor. WeakSum::of() and the factor set by the WeakSum constructor must
 * keep to the same polynomial as roll(), or rolled sums would match no stored ones.
 */
#include "platform/delta_index.h"

#include "platform/reasons.h"

#include <cstring>
#include <limits>

namespace vantrel {

namespace {

// Eight characters with no terminating zero, so sizeof magic is just what is copied and compared,
// and the version follows at offset 8.
constexpr char magic[8] = {'V', 'T', 'D', 'E', 'L', 'T', 'A', '\n'};
constexpr quint32 formatVersion = 1;
// Offsets of the header's fields.
constexpr qint64 versionAt = 8;
constexpr qint64 blockSizeAt = 12;
constexpr qint64 lengthAt = 16;
constexpr qint64 countAt = 24;
constexpr qint64 hashAt = 32;

// Writes byte by byte, so the file is the same whatever the host's byte order, and at needs no
// alignment: 4096 as a quint32 becomes 00 10 00 00.
template<typename Number>
void putLittleEndian(char *at, Number value)
{
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        at[i] = char(uchar(value >> (8 * i)));
    }
}

// Each byte goes through uchar, so that one of 0x80 or more is not sign-extended, and is widened
// to Number before the shift, which reaches 56 bits for a quint64.
template<typename Number>
Number littleEndian(const char *at)
{
    Number value = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) {
        value |= Number(uchar(at[i])) << (8 * i);
    }
    return value;
}

Result damaged(const char *what)
{
    return failure(Reason::BlockIndexDamaged, QLatin1String(what));
}

// Squares base once per bit of exponent and multiplies in the squares whose bit is set: exponent 5
// takes base and base^4. Overflow wraps modulo 2^32, the arithmetic that the weak sum is defined
// in.
quint32 power(quint32 base, qint64 exponent)
{
    quint32 result = 1;
    for (; exponent > 0; exponent >>= 1) {
        if (exponent & 1) {
            result *= base;
        }
        base *= base;
    }
    return result;
}

} // namespace

// The bit test alone would accept 0, which the range excludes. 4096 & 4095 is 0, while 3072 & 3071
// leaves 2048.
bool isValidBlockSize(qint64 size)
{
    return size >= DeltaIndex::minBlockSize && size <= DeltaIndex::maxBlockSize && (size & (size - 1)) == 0;
}

// Each byte counts as its value plus one, so zero bytes change the sum too: one zero byte gives 1,
// two give multiplier + 1. A four-byte step equals four turns of the tail loop, so the result does
// not depend on how size divides.
quint32 WeakSum::of(const uchar *data, qint64 size)
{
    // Four bytes a step, so that only one multiplication a step lies on the
    // chain of dependent ones.
    constexpr quint32 m = multiplier;
    constexpr quint32 m2 = m * m;
    constexpr quint32 m3 = m2 * m;
    constexpr quint32 m4 = m3 * m;
    quint32 sum = 0;
    qint64 at = 0;
    for (; at + 4 <= size; at += 4) {
        sum = sum * m4 + (quint32(data[at]) + 1) * m3 + (quint32(data[at + 1]) + 1) * m2
              + (quint32(data[at + 2]) + 1) * m + (quint32(data[at + 3]) + 1);
    }
    for (; at < size; ++at) {
        sum = sum * m + (quint32(data[at]) + 1);
    }
    return sum;
}

// The oldest byte of a window has been multiplied size - 1 times, so this is the factor that
// roll() needs to take it out: multiplier^3 for a window of four bytes.
WeakSum::WeakSum(qint64 size)
    : m_outFactor(power(multiplier, size - 1))
{}

// Needs as many blockHashes as weakSums, since blockCount() looks at the latter alone. Three
// blocks give 96 + 3 * 20 = 156 bytes.
QByteArray DeltaIndex::serialize() const
{
    QByteArray bytes(headerBytes + blockCount() * blockRecordBytes, '\0');
    char *at = bytes.data();
    std::memcpy(at, magic, sizeof magic);
    putLittleEndian<quint32>(at + versionAt, formatVersion);
    putLittleEndian<quint32>(at + blockSizeAt, quint32(blockSize));
    putLittleEndian<quint64>(at + lengthAt, quint64(packageLength));
    putLittleEndian<quint64>(at + countAt, quint64(blockCount()));
    std::memcpy(at + hashAt, packageHash.data(), packageHash.size());
    at += headerBytes;
    for (qint64 block = 0; block < blockCount(); ++block) {
        putLittleEndian<quint32>(at, weakSums[std::size_t(block)]);
        std::memcpy(at + 4, blockHashes[std::size_t(block)].data(), sizeof(BlockHash));
        at += blockRecordBytes;
    }
    return bytes;
}

namespace {

// The checks of the header alone: enough of it, the magic, the version and
// the block size.
Result checkHeader(QByteArrayView bytes)
{
    if (bytes.size() < DeltaIndex::headerBytes) {
        return damaged("too short");
    }
    const char *at = bytes.data();
    if (std::memcmp(at, magic, sizeof magic) != 0) {
        return damaged("not a block index");
    }
    if (littleEndian<quint32>(at + versionAt) != formatVersion) {
        return damaged("another version");
    }
    if (!isValidBlockSize(littleEndian<quint32>(at + blockSizeAt))) {
        return damaged("block size out of range");
    }
    return {};
}

} // namespace

ResultWith<qint64> DeltaIndex::fileSize(QByteArrayView header)
{
    if (const Result checked = checkHeader(header); !checked) {
        return checked;
    }
    const qint64 blockSize = littleEndian<quint32>(header.data() + blockSizeAt);
    const quint64 length = littleEndian<quint64>(header.data() + lengthAt);
    const quint64 count = littleEndian<quint64>(header.data() + countAt);
    // No file of more blocks than this is ever held: the bound keeps the
    // size below from wrapping.
    constexpr quint64 mostBlocks = quint64(1) << 40;
    // The test on length comes before the rounding-up division, whose sum it keeps in range. A
    // length of 10000 in blocks of 4096 needs (10000 + 4095) / 4096 = 3 blocks; a length of 0
    // needs none.
    if (count > mostBlocks || length > quint64(std::numeric_limits<qint64>::max() - blockSize)
        || (length + quint64(blockSize) - 1) / quint64(blockSize) != count) {
        return damaged("its length and block count disagree");
    }
    return headerBytes + qint64(count) * blockRecordBytes;
}

ResultWith<DeltaIndex> DeltaIndex::parse(QByteArrayView bytes)
{
    if (const Result checked = checkHeader(bytes); !checked) {
        return checked;
    }
    const char *at = bytes.data();
    const qint64 blockSize = littleEndian<quint32>(at + blockSizeAt);
    const quint64 length = littleEndian<quint64>(at + lengthAt);
    const quint64 count = littleEndian<quint64>(at + countAt);
    // Every figure is checked against the size of what arrived before any of
    // them sizes an allocation, and in unsigned arithmetic that cannot wrap:
    // count is at most bytes.size() / 20 once the size is found to hold it.
    const quint64 records = quint64(bytes.size() - headerBytes);
    // checkHeader() has found at least headerBytes bytes, so records did not wrap. A file of 157
    // bytes leaves 61, which is no multiple of 20, and is refused.
    if (records % blockRecordBytes != 0 || count != records / blockRecordBytes) {
        return damaged("its size does not hold its blocks");
    }
    if (length > quint64(std::numeric_limits<qint64>::max() - blockSize)
        || (length + quint64(blockSize) - 1) / quint64(blockSize) != count) {
        return damaged("its length and block count disagree");
    }

    DeltaIndex index;
    index.blockSize = blockSize;
    index.packageLength = qint64(length);
    std::memcpy(index.packageHash.data(), at + hashAt, index.packageHash.size());
    index.weakSums.resize(count);
    index.blockHashes.resize(count);
    at += headerBytes;
    for (std::size_t block = 0; block < count; ++block) {
        index.weakSums[block] = littleEndian<quint32>(at);
        std::memcpy(index.blockHashes[block].data(), at + 4, sizeof(BlockHash));
        at += blockRecordBytes;
    }
    return index;
}

ResultWith<DeltaIndex> makeDeltaIndex(ByteSource &source, qint64 blockSize, const std::atomic_bool *cancel)
{
    if (!isValidBlockSize(blockSize)) {
        return failure(Reason::BlockSizeOutOfRange);
    }
    DeltaIndex index;
    index.blockSize = blockSize;
    index.packageLength = source.size();
    const qint64 count = (index.packageLength + blockSize - 1) / blockSize;
    index.weakSums.reserve(std::size_t(count));
    index.blockHashes.reserve(std::size_t(count));

    // Read in pieces of whole blocks, about 1 MiB each.
    const qint64 pieceBytes = qMax(blockSize, qint64(1) << 20);
    // A valid block size divides 1 MiB, so no block straddles two pieces and only the package's
    // last block can be short.
    QByteArray piece(pieceBytes, Qt::Uninitialized);
    Blake2b whole;
    Blake2b block;
    for (qint64 offset = 0; offset < index.packageLength; offset += pieceBytes) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            return Result::cancelled();
        }
        const qint64 now = qMin(pieceBytes, index.packageLength - offset);
        if (!source.readAt(offset, piece.data(), now)) {
            return Result(Result::Kind::Write, reasonText(Reason::PackageUnreadable));
        }
        whole.update(piece.constData(), std::size_t(now));
        for (qint64 at = 0; at < now; at += blockSize) {
            const auto *data = reinterpret_cast<const uchar *>(piece.constData()) + at;
            const qint64 size = qMin(blockSize, now - at);
            index.weakSums.push_back(WeakSum::of(data, size));
            index.blockHashes.push_back(block.blockHash(data, std::size_t(size)));
        }
    }
    index.packageHash = whole.finish();
    return index;
}

} // namespace vantrel
