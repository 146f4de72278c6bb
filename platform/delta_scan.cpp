#include "platform/delta_scan.h"

#include "platform/blake2b.h"
#include "platform/reasons.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vantrel {

namespace {

// The index's whole blocks by weak sum. A bit filter, small enough to stay
// in the processor's cache, answers most windows of the old package at once;
// only the few it lets through look in the table.
class WeakTable
{
public:
    explicit WeakTable(const DeltaIndex &index)
    {
        for (qint64 block = 0; block < index.blockCount(); ++block) {
            if (index.blockLength(block) == index.blockSize) {
                m_blocks.push_back(quint32(block));
            }
        }
        std::stable_sort(m_blocks.begin(), m_blocks.end(),
                         [&](quint32 a, quint32 b) { return index.weakSums[a] < index.weakSums[b]; });
        qint64 sums = 0;
        for (std::size_t at = 0; at < m_blocks.size(); ++at) {
            sums += at == 0 || index.weakSums[m_blocks[at]] != index.weakSums[m_blocks[at - 1]];
        }
        m_slotBits = bitsFor(2 * sums);
        m_filterBits = bitsFor(16 * sums);
        m_slots.assign(std::size_t(1) << m_slotBits, Slot{});
        m_filter.assign(((std::size_t(1) << m_filterBits) + 63) / 64, 0);
        for (std::size_t at = 0; at < m_blocks.size();) {
            const quint32 sum = index.weakSums[m_blocks[at]];
            std::size_t end = at;
            while (end < m_blocks.size() && index.weakSums[m_blocks[end]] == sum) {
                ++end;
            }
            std::size_t slot = spread(sum, m_slotBits);
            while (m_slots[slot].end != 0) {
                slot = (slot + 1) & (m_slots.size() - 1);
            }
            m_slots[slot] = Slot{sum, quint32(at), quint32(end)};
            const std::size_t bit = spread(sum, m_filterBits);
            m_filter[bit / 64] |= quint64(1) << (bit % 64);
            at = end;
        }
    }

    // The blocks whose weak sum is sum, in the index's order.
    std::pair<const quint32 *, const quint32 *> find(quint32 sum) const
    {
        const std::size_t bit = spread(sum, m_filterBits);
        if ((m_filter[bit / 64] & (quint64(1) << (bit % 64))) == 0) {
            return {nullptr, nullptr};
        }
        for (std::size_t slot = spread(sum, m_slotBits); m_slots[slot].end != 0;
             slot = (slot + 1) & (m_slots.size() - 1)) {
            if (m_slots[slot].sum == sum) {
                return {m_blocks.data() + m_slots[slot].begin, m_blocks.data() + m_slots[slot].end};
            }
        }
        return {nullptr, nullptr};
    }

private:
    struct Slot
    {
        quint32 sum = 0;
        quint32 begin = 0;
        // 0 for a free slot: a used one holds at least one block.
        quint32 end = 0;
    };

    static int bitsFor(qint64 entries)
    {
        int bits = 6;
        while ((qint64(1) << bits) < entries) {
            ++bits;
        }
        return bits;
    }

    // The weak sums' low bits are the weakest (the multiplier is odd), so
    // the table takes the high bits of a 64-bit product.
    static std::size_t spread(quint32 sum, int bits)
    {
        return std::size_t((quint64(sum) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }

    std::vector<quint32> m_blocks;
    std::vector<Slot> m_slots;
    std::vector<quint64> m_filter;
    int m_slotBits = 6;
    int m_filterBits = 6;
};

// A window on the old package that moves forward through it in pieces; a
// move back reads afresh.
class Reading
{
public:
    Reading(ByteSource &source, qint64 capacity)
        : m_source(source)
        , m_buffer(std::size_t(capacity))
    {}

    // Makes [from, until) of the source readable through at(); false when it
    // cannot be read. Reads ahead as far as the buffer goes.
    bool hold(qint64 from, qint64 until)
    {
        if (from >= m_start && until <= m_end) {
            return true;
        }
        if (from >= m_start && from < m_end) {
            std::memmove(m_buffer.data(), at(from), std::size_t(m_end - from));
        } else {
            m_end = from;
        }
        m_start = from;
        const qint64 ahead = qMin(m_start + qint64(m_buffer.size()), m_source.size());
        if (ahead < until || !m_source.readAt(m_end, reinterpret_cast<char *>(at(m_end)), ahead - m_end)) {
            m_start = m_end = 0;
            return false;
        }
        m_end = ahead;
        return true;
    }
    qint64 end() const { return m_end; }
    uchar *at(qint64 offset) { return m_buffer.data() + (offset - m_start); }

private:
    ByteSource &m_source;
    std::vector<uchar> m_buffer;
    qint64 m_start = 0;
    qint64 m_end = 0;
};

class Scanner
{
public:
    Scanner(const DeltaIndex &index, ByteSource &old, const std::atomic_bool &cancel, const FoundInOrder &inOrder,
            BlockHashesAhead *ahead)
        : m_index(index)
        , m_old(old)
        , m_cancel(cancel)
        , m_inOrder(inOrder)
        , m_ahead(ahead && ahead->blockSize() == index.blockSize ? ahead : nullptr)
        , m_table(index)
        , m_reading(old, qMax(qint64(1) << 20, 2 * index.blockSize) + index.blockSize)
        , m_bound(2 * (old.size() / index.blockSize + 1) + 2 * index.blockCount() + 64)
    {
        m_scan.oldOffsets.assign(std::size_t(index.blockCount()), DeltaScan::missing);
    }

    ResultWith<DeltaScan> run()
    {
        const Result whole = scanWholeBlocks();
        if (!whole) {
            return whole;
        }
        const Result last = findShortLastBlock();
        if (!last) {
            return last;
        }
        return std::move(m_scan);
    }

private:
    Result scanWholeBlocks()
    {
        const qint64 size = m_index.blockSize;
        const qint64 oldSize = m_old.size();
        const WeakSum roller(size);
        qint64 at = 0;
        while (at + size <= oldSize) {
            if (m_cancel.load(std::memory_order_relaxed)) {
                return Result::cancelled();
            }
            if (!m_reading.hold(at, at + size)) {
                return unreadable();
            }
            // The block after the last one found, where it would lie if
            // nothing was put between them: for an unchanged run of the
            // package, one block hash a block and no weak sum.
            if (m_next < m_index.blockCount() && m_index.blockLength(m_next) == size) {
                if (!takeHash()) {
                    return {};
                }
                if (hashAt(at, size) == m_index.blockHashes[std::size_t(m_next)]) {
                    if (const Result handed = found(m_next, at); !handed) {
                        return handed;
                    }
                    at += size;
                    continue;
                }
            }

            quint32 sum = WeakSum::of(m_reading.at(at), size);
            while (true) {
                const auto [first, last] = m_table.find(sum);
                if (first != last) {
                    if (!takeHash()) {
                        return {};
                    }
                    if (m_cancel.load(std::memory_order_relaxed)) {
                        return Result::cancelled();
                    }
                    const BlockHash hash = hashAt(at, size);
                    const quint32 *match
                        = std::find_if(first, last, [&](quint32 block) { return m_index.blockHashes[block] == hash; });
                    if (match != last) {
                        if (const Result handed = found(*match, at); !handed) {
                            return handed;
                        }
                        at += size;
                        break;
                    }
                }
                if (at + size >= oldSize) {
                    return {};
                }
                if (at + size >= m_reading.end()) {
                    if (m_cancel.load(std::memory_order_relaxed)) {
                        return Result::cancelled();
                    }
                    if (!m_reading.hold(at, at + size + 1)) {
                        return unreadable();
                    }
                }
                const uchar *window = m_reading.at(at);
                sum = roller.roll(sum, window[0], window[size]);
                ++at;
            }
        }
        return {};
    }

    // A short last block has no weak sum to roll for: it is looked for where
    // it would follow the block before it in the old package, at the old
    // package's end, and at its own offset.
    Result findShortLastBlock()
    {
        const qint64 last = m_index.blockCount() - 1;
        if (last < 0 || m_index.blockLength(last) == m_index.blockSize
            || m_scan.oldOffsets[std::size_t(last)] != DeltaScan::missing || m_scan.boundReached) {
            return {};
        }
        const qint64 length = m_index.blockLength(last);
        const qint64 before = last > 0 ? m_scan.oldOffsets[std::size_t(last - 1)] : DeltaScan::missing;
        const qint64 candidates[] = {before == DeltaScan::missing ? -1 : before + m_index.blockSize,
                                     m_old.size() - length, m_index.blockOffset(last)};
        for (const qint64 at : candidates) {
            if (at < 0 || at + length > m_old.size()) {
                continue;
            }
            if (!m_reading.hold(at, at + length)) {
                return unreadable();
            }
            ++m_scan.blockHashes;
            if (hashAt(at, length) == m_index.blockHashes[std::size_t(last)]) {
                m_scan.oldOffsets[std::size_t(last)] = at;
                return handOver(last, at);
            }
        }
        return {};
    }

    // Counts one block hash against the bound; false when none may be taken.
    bool takeHash()
    {
        if (m_scan.blockHashes >= m_bound) {
            m_scan.boundReached = true;
            return false;
        }
        ++m_scan.blockHashes;
        return true;
    }

    BlockHash hashAt(qint64 at, qint64 length)
    {
        if (m_ahead && length == m_index.blockSize && at % length == 0) {
            if (const std::optional<BlockHash> taken = m_ahead->at(at)) {
                ++m_scan.hashesTakenAhead;
                return *taken;
            }
            // Caught up with it: from here on two threads would take the
            // same hashes, sharing the memory's bandwidth.
            m_ahead->stop();
            m_ahead = nullptr;
        }
        return m_hasher.blockHash(m_reading.at(at), std::size_t(length));
    }

    // Records that the old package holds block at offset, and so every
    // other block of the same bytes (block itself among them: the table
    // holds every whole block under its own weak sum).
    Result found(qint64 block, qint64 at)
    {
        const BlockHash &hash = m_index.blockHashes[std::size_t(block)];
        const auto [first, last] = m_table.find(m_index.weakSums[std::size_t(block)]);
        for (const quint32 *same = first; same != last; ++same) {
            qint64 &offset = m_scan.oldOffsets[*same];
            if (offset == DeltaScan::missing && m_index.blockHashes[*same] == hash) {
                offset = at;
            }
        }
        m_next = block + 1;
        return handOver(block, at);
    }

    // Hands block, just found at at, to inOrder when it is the next one that
    // the new package's order wants.
    Result handOver(qint64 block, qint64 at)
    {
        if (!m_inOrder || block != m_scan.handedOver) {
            return {};
        }
        const qint64 length = m_index.blockLength(block);
        if (const Result taken = m_inOrder(block, reinterpret_cast<const char *>(m_reading.at(at)), length); !taken) {
            return taken;
        }
        ++m_scan.handedOver;
        return {};
    }

    static Result unreadable() { return failure(Reason::KeptPackageUnreadable); }

    const DeltaIndex &m_index;
    ByteSource &m_old;
    const std::atomic_bool &m_cancel;
    const FoundInOrder &m_inOrder;
    BlockHashesAhead *m_ahead;
    WeakTable m_table;
    Reading m_reading;
    Blake2b m_hasher;
    const qint64 m_bound;
    DeltaScan m_scan;
    // The block after the last one found.
    qint64 m_next = 0;
};

} // namespace

BlockHashesAhead::BlockHashesAhead(std::unique_ptr<ByteSource> source, qint64 blockSize)
    : m_source(std::move(source))
    , m_blockSize(blockSize)
    , m_hashes(std::size_t(m_source->size() / blockSize))
{
    m_thread = std::thread([this] { run(); });
}

BlockHashesAhead::~BlockHashesAhead()
{
    stop();
}

std::optional<BlockHash> BlockHashesAhead::at(qint64 offset) const
{
    const qint64 block = offset / m_blockSize;
    if (offset < 0 || offset % m_blockSize != 0 || block >= m_taken.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    return m_hashes[std::size_t(block)];
}

void BlockHashesAhead::stop()
{
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void BlockHashesAhead::run()
{
    // Published every few blocks, so that a scan close behind finds them and
    // stop() waits for no more than a few block hashes.
    constexpr qint64 publishedEvery = 32;
    const qint64 blocks = qint64(m_hashes.size());
    const qint64 perRead = qMax(qint64(1), (qint64(1) << 20) / m_blockSize);
    std::vector<char> buffer(std::size_t(perRead * m_blockSize));
    Blake2b hasher;
    for (qint64 first = 0; first < blocks && !m_stop.load(std::memory_order_relaxed); first += perRead) {
        const qint64 count = qMin(perRead, blocks - first);
        if (!m_source->readAt(first * m_blockSize, buffer.data(), count * m_blockSize)) {
            return;
        }
        for (qint64 block = 0; block < count; ++block) {
            m_hashes[std::size_t(first + block)]
                = hasher.blockHash(buffer.data() + block * m_blockSize, std::size_t(m_blockSize));
            if ((block + 1) % publishedEvery == 0 || block + 1 == count) {
                m_taken.store(first + block + 1, std::memory_order_release);
                if (m_stop.load(std::memory_order_relaxed)) {
                    return;
                }
            }
        }
    }
}

qint64 DeltaScan::foundBlocks() const
{
    return qint64(std::count_if(oldOffsets.begin(), oldOffsets.end(), [](qint64 at) { return at != missing; }));
}

ResultWith<DeltaScan> scanDelta(const DeltaIndex &index, ByteSource &old, const std::atomic_bool &cancel,
                                const FoundInOrder &inOrder, BlockHashesAhead *ahead)
{
    return Scanner(index, old, cancel, inOrder, ahead).run();
}

} // namespace vantrel
