#pragma once

#include "platform/byte_source.h"
#include "platform/delta_index.h"
#include "platform/result.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vantrel {

// Where the blocks of a new package lie in an old one.
struct DeltaScan
{
    static constexpr qint64 missing = -1;
    // For each block of the index, the offset in the old package of bytes
    // of the block's length and block hash; missing when the old package
    // holds none.
    std::vector<qint64> oldOffsets;
    // How many block hashes the scan took, and whether it stopped early
    // because it had taken as many as it may (scanDelta's bound).
    qint64 blockHashes = 0;
    bool boundReached = false;
    // How many of those it found taken by a BlockHashesAhead.
    qint64 hashesTakenAhead = 0;
    // How many of the new package's first blocks the scan handed over in
    // their order as it found them (scanDelta's inOrder).
    qint64 handedOver = 0;

    qint64 foundBlocks() const;
};

// The block hashes of an old package at every multiple of blockSize, taken
// on a thread of their own from the moment the object is made, so that a
// scan that can start only once its index has arrived finds those of the
// package's unchanged runs taken already. The thread reads source alone,
// from its first byte on, and ends at its end, at stop() or with the object.
class BlockHashesAhead
{
public:
    BlockHashesAhead(std::unique_ptr<ByteSource> source, qint64 blockSize);
    ~BlockHashesAhead();
    BlockHashesAhead(const BlockHashesAhead &) = delete;
    BlockHashesAhead &operator=(const BlockHashesAhead &) = delete;

    qint64 blockSize() const { return m_blockSize; }
    // The block hash of the blockSize bytes at offset, a multiple of
    // blockSize, once the thread has taken it; never waits for it.
    std::optional<BlockHash> at(qint64 offset) const;
    // Ends the thread and waits for it; the hashes taken stay.
    void stop();

private:
    void run();

    std::unique_ptr<ByteSource> m_source;
    const qint64 m_blockSize;
    std::vector<BlockHash> m_hashes;
    // How many of the first blocks have their hash in m_hashes.
    std::atomic<qint64> m_taken{0};
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

// Finds the blocks of index in old, reading old from its first byte to its
// last once, in pieces of about 1 MiB: first where the next block of the
// last one found would lie (at the start, the first block), then, where that
// is not it, byte by byte with the rolling weak sum, taking a block hash only
// where the weak sum is one of the index's. Meant to run off the interface
// thread; cancel, polled between pieces and every few block hashes, ends it
// as Cancelled.
//
// The block hashes it takes are bounded, so that an index whose weak sums
// match everywhere costs no more than a few hashes of the old package: at
// most twice its number of blocks plus the index's, plus a few. Where the
// bound is reached, the scan stops and what it has not found stays missing.
//
// With inOrder, the blocks of the new package go to it as the scan finds
// them, as long as they come in the new package's order from its first block
// on: the block's number and its bytes, whose block hash the scan has just
// checked, so that an unchanged package is copied as it is read. A failure
// that inOrder returns ends the scan with it.
//
// With ahead, taken over old at the index's block size, the scan takes the
// block hashes that ahead holds already rather than take them again, and
// stops ahead once it has caught up with it. The scan finds the same blocks
// with it as without it.
//
// A Write failure when old cannot be read.
using FoundInOrder = std::function<Result(qint64 block, const char *data, qint64 length)>;
ResultWith<DeltaScan> scanDelta(const DeltaIndex &index, ByteSource &old, const std::atomic_bool &cancel,
                                const FoundInOrder &inOrder = {}, BlockHashesAhead *ahead = nullptr);

} // namespace vantrel
