#include "platform/delta_client.h"

#include "platform/blake2b.h"
#include "platform/byte_source.h"
#include "platform/delta_index.h"
#include "platform/delta_plan.h"
#include "platform/delta_scan.h"
#include "platform/log.h"
#include "platform/package_signature.h"
#include "platform/reasons.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

using Kind = Result::Kind;
using Source = DeltaPiece::Source;

// The longest index taken: a package of 4 GiB has one of 20 MiB in blocks of
// 4 KiB.
constexpr qint64 maxIndexBytes = qint64(32) << 20;
// The kept package is copied in reads of this size.
constexpr qint64 copyBytes = qint64(1) << 20;

// Whether a failure is the server's answer (a status, a body or a range that
// is not what was asked for, a redirect not followed), after which the full
// download asks afresh; anything else (the line after its tries, the proxy,
// the certificate, the disk, a cancel) would end a full download as well.
bool answerInDoubt(const Result &result)
{
    switch (result.kind()) {
    case Kind::Http:
    case Kind::InvalidAnswer:
    case Kind::Redirect:
    case Kind::Package:
        return true;
    default:
        return false;
    }
}

// Keeps the block index in memory as it arrives, up to a bound. Once its
// header is there, what does not begin an index, or goes on past the size
// its header gives, ends the transfer at once: a server that answers any
// name with its package costs no more than a piece of it.
class IndexBuffer final : public PackageSink
{
public:
    Result write(const char *data, qint64 size) override
    {
        if (m_cancelled) {
            return Result::cancelled();
        }
        if (m_expected != noneYet && m_bytes.size() + size > m_expected) {
            return failure(Reason::BlockIndexDamaged, QStringLiteral("bytes after its end"));
        }
        if (m_bytes.size() + size > maxIndexBytes) {
            return failure(Reason::BlockIndexTooLong);
        }
        m_bytes.append(data, size);
        if (m_expected == noneYet && m_bytes.size() >= DeltaIndex::headerBytes) {
            const ResultWith<qint64> expected = DeltaIndex::fileSize(m_bytes);
            if (!expected) {
                return expected;
            }
            if (*expected > maxIndexBytes) {
                return failure(Reason::BlockIndexTooLong);
            }
            m_expected = *expected;
            if (m_bytes.size() > m_expected) {
                return failure(Reason::BlockIndexDamaged, QStringLiteral("bytes after its end"));
            }
            m_bytes.reserve(m_expected);
        }
        return {};
    }
    Result startOver() override
    {
        m_bytes.clear();
        m_expected = noneYet;
        return {};
    }
    void cancel() override { m_cancelled = true; }
    QByteArray take() { return std::exchange(m_bytes, QByteArray()); }

private:
    static constexpr qint64 noneYet = std::numeric_limits<qint64>::max();

    QByteArray m_bytes;
    // The size that the header gives, once it is there.
    qint64 m_expected = noneYet;
    std::atomic_bool m_cancelled{false};
};

// The package's way into the store while it is built: every block that
// reaches the store is checked against the index as it passes, whether it
// comes from the kept package or from a range, but for those that the scan
// hands over, whose hashes it has just checked. Once the server sends the
// whole package instead of a range (which starts the sink over), its bytes
// pass unchecked, as in any full download.
class Assembly final : public PackageSink
{
public:
    Assembly(PackageStore &store, const DeltaIndex &index)
        : m_store(store)
        , m_index(index)
    {}

    Result write(const char *data, qint64 size) override
    {
        if (m_whole) {
            return m_store.write(data, size);
        }
        if (size > m_index.packageLength - m_at) {
            return failure(Reason::BlockDoesNotMatch);
        }
        if (const Result written = m_store.write(data, size); !written) {
            return written;
        }
        while (size > 0) {
            const qint64 block = m_at / m_index.blockSize;
            const qint64 blockEnd = m_index.blockOffset(block) + m_index.blockLength(block);
            const qint64 now = qMin(size, blockEnd - m_at);
            m_hasher.update(data, std::size_t(now));
            m_at += now;
            data += now;
            size -= now;
            if (m_at == blockEnd) {
                const Blake2b512 digest = m_hasher.finish();
                const BlockHash &wanted = m_index.blockHashes[std::size_t(block)];
                if (!std::equal(wanted.begin(), wanted.end(), digest.begin())) {
                    qCInfo(logDelta).noquote() << QStringLiteral("block %1 (bytes %2 to %3) does not match the index")
                                                      .arg(block)
                                                      .arg(m_index.blockOffset(block))
                                                      .arg(blockEnd - 1);
                    return failure(Reason::BlockDoesNotMatch);
                }
            }
        }
        return {};
    }

    // Writes a block that the scan found and checked, in its place.
    Result takeFound(const char *data, qint64 size)
    {
        if (const Result written = m_store.write(data, size); !written) {
            return written;
        }
        m_at += size;
        return {};
    }

    Result startOver() override
    {
        m_whole = true;
        m_at = 0;
        m_hasher.reset();
        return m_store.startOver();
    }

    void cancel() override
    {
        m_cancelled = true;
        m_store.cancel();
    }

    // The bytes of the new package written so far, while it is built.
    qint64 at() const { return m_at; }
    bool whole() const { return m_whole; }
    const std::atomic_bool &cancelled() const { return m_cancelled; }

private:
    PackageStore &m_store;
    const DeltaIndex &m_index;
    Blake2b m_hasher;
    qint64 m_at = 0;
    bool m_whole = false;
    std::atomic_bool m_cancelled{false};
};

// The steps of one update from the kept package, each run on the transfer
// thread or as a transfer, so that the page stays live and Cancel reaches it.
class DeltaClient
{
public:
    DeltaClient(Inet &inet, const QString &url, PackageStore &store)
        : m_inet(inet)
        , m_url(url)
        , m_store(store)
        , m_assembly(store, m_index)
    {}

    Result run()
    {
        using Step = Outcome (DeltaClient::*)();
        for (const Step step : {&DeltaClient::openKept, &DeltaClient::takeIndex, &DeltaClient::scan,
                                &DeltaClient::build, &DeltaClient::checkBuilt}) {
            Outcome outcome = (this->*step)();
            if (outcome.next && m_assembly.cancelled()) {
                outcome = stop(Result::cancelled());
            }
            if (outcome.full) {
                return fullDownload(outcome.result);
            }
            if (!outcome.next) {
                return outcome.result;
            }
        }
        return Result(Kind::Done, QString(), m_tries);
    }

private:
    // How a step ended: on to the next one; a full download instead, for the
    // reason in result; or the end of the update with result.
    struct Outcome
    {
        bool next = false;
        bool full = false;
        Result result;
    };
    static Outcome next() { return {true, false, {}}; }
    static Outcome full(const Result &why) { return {false, true, why}; }
    static Outcome stop(const Result &result) { return {false, false, result}; }
    // The outcome of a transfer or step that failed: a cancel or what a full
    // download would meet too ends the update, a doubtful answer leads to
    // the full download.
    static Outcome failed(const Result &failure) { return answerInDoubt(failure) ? full(failure) : stop(failure); }

    Result onTransferThread(const std::function<Result()> &step)
    {
        return m_inet.runOnTransferThread(m_assembly, step);
    }

    Outcome openKept()
    {
        ResultWith<bool> opened = false;
        const Result ran = onTransferThread([&] {
            opened = m_kept.open(m_store.path());
            if (opened && *opened && m_kept.size() > 0) {
                // While the index is on its way, a thread of its own takes the
                // kept package's block hashes at the index's usual block size,
                // which the scan then finds taken. It reads the package through
                // a second handle, opened as the first.
                auto second = std::make_unique<FileSource>();
                const ResultWith<bool> reopened = second->open(m_store.path());
                if (reopened && *reopened && second->size() == m_kept.size()) {
                    m_ahead = std::make_unique<BlockHashesAhead>(std::move(second), DeltaIndex::defaultBlockSize);
                }
            }
            return static_cast<const Result &>(opened);
        });
        if (ran.kind() == Kind::Cancelled) {
            return stop(ran);
        }
        if (!opened) {
            return full(Result(opened.kind(), QStringLiteral("the kept package: %1").arg(opened.errorString())));
        }
        if (!*opened || m_kept.size() == 0) {
            return full(Result(Kind::Done, QStringLiteral("no package is kept")));
        }
        return next();
    }

    Outcome takeIndex()
    {
        IndexBuffer indexFile;
        const Result fetched = m_inet.OpenURL(m_url + QStringLiteral(".delta"), indexFile);
        if (!fetched) {
            qCInfo(logDelta).noquote() << "no block index:" << fetched.errorString();
            return failed(fetched);
        }
        const QByteArray bytes = indexFile.take();
        ResultWith<DeltaIndex> parsed = DeltaIndex::parse(bytes);
        if (!parsed) {
            return full(parsed);
        }
        m_index = parsed.take();
        if (m_store.needsSignature()) {
            SignatureBuffer signature;
            const Result signatureFetched = m_inet.OpenURL(m_url + QStringLiteral(".delta.minisig"), signature);
            if (!signatureFetched) {
                qCInfo(logDelta).noquote() << "the block index is not signed:" << signatureFetched.errorString();
                return failed(signatureFetched);
            }
            const Result trusted
                = onTransferThread([&] { return m_store.trustIndex(bytes, signature.bytes(), m_index.packageHash); });
            if (!trusted) {
                qCInfo(logDelta).noquote() << "the block index is not trusted:" << trusted.errorString();
                return trusted.kind() == Kind::Cancelled ? stop(trusted) : full(trusted);
            }
        }
        qCInfo(logDelta).noquote() << QStringLiteral(
                                          "block index taken: %1 blocks of %2 bytes, a package of %3 bytes%4")
                                          .arg(m_index.blockCount())
                                          .arg(m_index.blockSize)
                                          .arg(m_index.packageLength)
                                          .arg(m_store.needsSignature() ? QStringLiteral(", signed and bound to the "
                                                                                         "package's signature")
                                                                        : QString());
        return next();
    }

    Outcome scan()
    {
        ResultWith<DeltaScan> scanned = Result::cancelled();
        bool storeFailed = false;
        QElapsedTimer took;
        took.start();
        const Result ran = onTransferThread([&] {
            m_store.hashAsWritten();
            // What the scan finds in the new package's order is written as it
            // is found: an unchanged package is copied as it is read. The last
            // block waits for the plan, which may have it fetched. The blocks
            // go to the store in pieces of copyBytes: a write of each block
            // would cost the store and its hashing thread a wake-up apiece.
            const qint64 lastBlock = m_index.blockCount() - 1;
            std::vector<char> &found = m_copyBuffer;
            found.clear();
            found.reserve(std::size_t(copyBytes));
            const auto handOver = [&] {
                const Result taken = m_assembly.takeFound(found.data(), qint64(found.size()));
                found.clear();
                storeFailed = !taken;
                return taken;
            };
            scanned = scanDelta(
                m_index, m_kept, m_assembly.cancelled(),
                [&](qint64 block, const char *data, qint64 length) {
                    if (block == lastBlock) {
                        return Result();
                    }
                    found.insert(found.end(), data, data + length);
                    return qint64(found.size()) >= copyBytes ? handOver() : Result();
                },
                m_ahead.get());
            m_ahead.reset();
            if (scanned && !found.empty()) {
                return handOver();
            }
            return static_cast<const Result &>(scanned);
        });
        if (ran.kind() == Kind::Cancelled || storeFailed) {
            return stop(ran);
        }
        if (!scanned) {
            return full(scanned);
        }
        m_plan = planDelta(m_index, *scanned);
        if (!m_store.needsSignature() && m_plan.requests() == 0 && !m_plan.pieces.empty()) {
            // Nothing signed ties the index to the package that the server
            // holds now: one left over from the kept package's release would
            // have the kept package taken for the new one. The package's
            // length and last block, fetched, show that they agree.
            fetchLastBlock();
        }
        const qint64 fetched = m_plan.fetchedBytes();
        qCInfo(logDelta).noquote() << QStringLiteral("scan: %1 of %2 blocks found in the kept package of %3 bytes, "
                                                     "%4 bytes copied as found, in %5 ms, %6 of %7 block hashes "
                                                     "taken ahead")
                                          .arg(scanned->foundBlocks())
                                          .arg(m_index.blockCount())
                                          .arg(m_kept.size())
                                          .arg(m_assembly.at())
                                          .arg(took.elapsed())
                                          .arg(scanned->hashesTakenAhead)
                                          .arg(scanned->blockHashes);
        qCInfo(logDelta).noquote() << QStringLiteral("plan: copy %1 bytes, fetch %2 bytes in %3 requests")
                                          .arg(m_index.packageLength - fetched)
                                          .arg(fetched)
                                          .arg(m_plan.requests());
        if (m_plan.full()) {
            return full(Result(Kind::Done, QStringLiteral("the kept package holds too little of the new one")));
        }
        return next();
    }

    // Turns the plan's last block into one fetched from the server.
    void fetchLastBlock()
    {
        const qint64 last = m_index.blockCount() - 1;
        DeltaPiece &piece = m_plan.pieces.back();
        const DeltaPiece lastBlock{Source::Server, m_index.blockOffset(last), m_index.blockLength(last), 0};
        piece.length -= lastBlock.length;
        if (piece.length == 0) {
            m_plan.pieces.pop_back();
        }
        m_plan.pieces.push_back(lastBlock);
    }

    // Writes the pieces of the plan that the scan did not write already.
    Outcome build()
    {
        const qint64 from = m_assembly.at();
        int requestsLeft = m_plan.requests();
        for (const DeltaPiece &planned : m_plan.pieces) {
            requestsLeft -= planned.source == Source::Server;
            if (planned.newOffset + planned.length <= from) {
                continue;
            }
            DeltaPiece piece = planned;
            if (const qint64 done = from - piece.newOffset; done > 0) {
                piece.newOffset += done;
                piece.oldOffset += piece.source == Source::Old ? done : 0;
                piece.length -= done;
            }
            const Outcome outcome = piece.source == Source::Old ? copy(piece) : fetch(piece, requestsLeft > 0);
            if (!outcome.next) {
                return outcome;
            }
        }
        return next();
    }

    Outcome copy(const DeltaPiece &piece)
    {
        qCInfo(logDelta).noquote() << QStringLiteral("copy: bytes %1 to %2 of the kept package to %3 to %4")
                                          .arg(piece.oldOffset)
                                          .arg(piece.oldOffset + piece.length - 1)
                                          .arg(piece.newOffset)
                                          .arg(piece.newOffset + piece.length - 1);
        bool unreadable = false;
        const Result copied = onTransferThread([&] {
            m_copyBuffer.resize(std::size_t(qMin(copyBytes, piece.length)));
            for (qint64 done = 0; done < piece.length;) {
                if (m_assembly.cancelled()) {
                    return Result::cancelled();
                }
                const qint64 now = qMin(qint64(m_copyBuffer.size()), piece.length - done);
                if (!m_kept.readAt(piece.oldOffset + done, m_copyBuffer.data(), now)) {
                    unreadable = true;
                    return failure(Reason::KeptPackageUnreadable);
                }
                if (const Result written = m_assembly.write(m_copyBuffer.data(), now); !written) {
                    return written;
                }
                done += now;
            }
            return Result();
        });
        if (unreadable) {
            return full(copied);
        }
        return copied ? next() : failed(copied);
    }

    // Fetches one Server piece; more says that another one follows it.
    Outcome fetch(const DeltaPiece &piece, bool more)
    {
        RangeRequest range;
        range.first = piece.newOffset;
        range.last = piece.newOffset + piece.length - 1;
        range.length = m_index.packageLength;
        range.validator = m_validator;
        qCInfo(logDelta).noquote() << QStringLiteral("range: bytes=%1-%2").arg(range.first).arg(range.last);
        const Result fetched = m_inet.OpenRange(m_url, range, m_assembly);
        m_tries = fetched.tries();
        if (range.whole) {
            // The server sent the whole package instead: a full download,
            // taken as one, however it ended.
            qCInfo(logDelta) << "the server sent the whole package instead of the range";
            return stop(fetched);
        }
        if (!fetched) {
            return failed(fetched);
        }
        if (m_validator.isEmpty()) {
            m_validator = range.validator;
            if (m_validator.isEmpty() && more) {
                // Nothing would tie the next range to the package that this one
                // came from.
                return full(Result(Kind::InvalidAnswer, QStringLiteral("the range came without a validator")));
            }
        }
        return next();
    }

    Outcome checkBuilt()
    {
        std::optional<Blake2b512> built;
        const Result ran = onTransferThread([&] {
            built = m_store.writtenHash();
            return Result();
        });
        if (!ran) {
            return stop(ran);
        }
        if (!built || *built != m_index.packageHash) {
            return full(failure(Reason::BuiltPackageDiffers));
        }
        qCInfo(logDelta).noquote() << QStringLiteral("the package built from the kept one is the index's, %1 bytes")
                                          .arg(m_index.packageLength);
        return stop(Result(Kind::Done, QString(), m_tries));
    }

    Result fullDownload(const Result &why)
    {
        qCInfo(logDelta).noquote() << "a full download:" << why.errorString();
        m_index = DeltaIndex();
        // On Windows an open handle keeps others from removing or replacing
        // the kept package while the new one arrives.
        m_ahead.reset();
        m_kept.close();
        if (m_store.size() > 0) {
            const Result emptied = m_inet.runOnTransferThread(m_store, [&] { return m_store.startOver(); });
            if (!emptied) {
                return emptied;
            }
        }
        return m_inet.OpenURL(m_url, m_store);
    }

    Inet &m_inet;
    const QString m_url;
    PackageStore &m_store;
    DeltaIndex m_index;
    Assembly m_assembly;
    FileSource m_kept;
    std::unique_ptr<BlockHashesAhead> m_ahead;
    DeltaPlan m_plan;
    // The first range's validator, which the later ones carry as If-Range.
    QByteArray m_validator;
    std::vector<char> m_copyBuffer;
    int m_tries = 1;
};

} // namespace

Result fetchPackage(Inet &inet, const QString &url, PackageStore &store)
{
    return DeltaClient(inet, url, store).run();
}

} // namespace vantrel
