#include "platform/package_signature.h"

#include "platform/blake2b.h"
#include "platform/reasons.h"

#include <sodium.h>

#include <QList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

namespace {

constexpr QByteArrayView untrustedPrefix = "untrusted comment: ";
constexpr QByteArrayView trustedPrefix = "trusted comment: ";

// Decodes padded or unpadded standard base64 that must come out as exactly
// out.size() bytes; anything else in text (spaces included) fails.
template<std::size_t N>
bool decodeExactly(QByteArrayView text, std::array<uchar, N> &out, std::array<uchar, 2> *algorithm = nullptr)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    const qsizetype lead = algorithm ? 2 : 0;
    if (!decoded || decoded.decoded.size() != lead + qsizetype(N)) {
        return false;
    }
    const QByteArray &bytes = decoded.decoded;
    if (algorithm) {
        *algorithm = {uchar(bytes[0]), uchar(bytes[1])};
    }
    std::transform(bytes.cbegin() + lead, bytes.cend(), out.begin(), [](char byte) { return uchar(byte); });
    return true;
}

QByteArrayView withoutCarriageReturn(QByteArrayView line)
{
    return line.endsWith('\r') ? line.chopped(1) : line;
}

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The key of one line of minisign.pub; nothing when text is not one.
std::optional<SignatureKey> keyOf(QByteArrayView text)
{
    text = withoutCarriageReturn(text.trimmed());
    std::array<uchar, 8 + 32> decoded{};
    std::array<uchar, 2> algorithm{};
    if (!decodeExactly(text, decoded, &algorithm) || algorithm != std::array<uchar, 2>{'E', 'd'}) {
        return std::nullopt;
    }
    SignatureKey key;
    std::memcpy(key.id.data(), decoded.data(), 8);
    std::memcpy(key.key.data(), decoded.data() + 8, 32);
    return key;
}

} // namespace

ResultWith<QList<SignatureKey>> SignatureKey::parseList(QByteArrayView text)
{
    QList<SignatureKey> keys;
    if (text.trimmed().isEmpty()) {
        return keys;
    }
    for (const QByteArray &line : text.toByteArray().split(',')) {
        const std::optional<SignatureKey> key = keyOf(line);
        if (!key) {
            return failure(Reason::KeyNotMinisign);
        }
        keys.append(*key);
    }
    return keys;
}

ResultWith<PackageSignature> PackageSignature::parse(QByteArrayView text)
{
    const Result notASignature = failure(Reason::SignatureNotMinisign);
    const auto takeLine = [&text] {
        const qsizetype end = text.indexOf('\n');
        const QByteArrayView line = withoutCarriageReturn(end < 0 ? text : text.first(end));
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
        return line;
    };
    std::array<QByteArrayView, 4> lines;
    for (QByteArrayView &line : lines) {
        if (text.isEmpty()) {
            return notASignature;
        }
        line = takeLine();
    }
    // minisign reads the four lines and nothing after them; what a server or
    // an editor adds after them is taken only when it is empty lines.
    while (!text.isEmpty()) {
        if (!takeLine().isEmpty()) {
            return notASignature;
        }
    }
    if (!lines[0].startsWith(untrustedPrefix) || !lines[2].startsWith(trustedPrefix)) {
        return notASignature;
    }
    PackageSignature signature;
    std::array<uchar, 8 + 64> signed_{};
    std::array<uchar, 2> algorithm{};
    if (!decodeExactly(lines[1], signed_, &algorithm)) {
        return notASignature;
    }
    if (algorithm == std::array<uchar, 2>{'E', 'D'}) {
        signature.prehashed = true;
    } else if (algorithm == std::array<uchar, 2>{'E', 'd'}) {
        signature.prehashed = false;
    } else {
        return notASignature;
    }
    std::memcpy(signature.keyId.data(), signed_.data(), 8);
    std::memcpy(signature.signature.data(), signed_.data() + 8, 64);
    signature.trustedComment = lines[2].sliced(trustedPrefix.size()).toByteArray();
    if (!decodeExactly(lines[3], signature.globalSignature)) {
        return notASignature;
    }
    return signature;
}

std::optional<quint64> PackageSignature::timestamp() const
{
    constexpr QByteArrayView name = "timestamp:";
    // At most 19 digits, so that the value fits.
    constexpr qsizetype maxDigits = 19;
    QByteArrayView rest = trustedComment;
    while (!rest.isEmpty()) {
        qsizetype end = 0;
        while (end < rest.size() && rest[end] != '\t' && rest[end] != ' ') {
            ++end;
        }
        const QByteArrayView field = rest.first(end);
        rest = rest.sliced(std::min(end + 1, rest.size()));
        if (!field.startsWith(name)) {
            continue;
        }
        const QByteArrayView digits = field.sliced(name.size());
        if (digits.isEmpty() || digits.size() > maxDigits
            || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        quint64 seconds = 0;
        for (const char digit : digits) {
            seconds = seconds * 10 + quint64(digit - '0');
        }
        return seconds;
    }
    return std::nullopt;
}

Result SignatureBuffer::write(const char *data, qint64 size)
{
    if (m_cancelled) {
        return Result::cancelled();
    }
    if (m_bytes.size() + size > maxSignatureFileBytes) {
        return failure(Reason::SignatureTooLong);
    }
    m_bytes.append(data, size);
    return {};
}

Result SignatureBuffer::startOver()
{
    m_bytes.clear();
    return {};
}

// The hash runs on a thread of its own, which reads the written file through
// a handle of its own behind the writer: the transfer thread only says how
// far the file has grown, and the hash takes one buffer whatever the size.
struct PrehashingSink::State
{
    static constexpr qint64 pieceBytes = qint64(1) << 20;

    Blake2b hash;
    PackageWriter::Reader reader;
    std::mutex mutex;
    std::condition_variable grown;
    qint64 written = 0; // bytes the writer kept so far
    bool ended = false;
    bool failed = false;
    // The hash is to be dropped: the hasher stops at its next piece.
    std::atomic_bool dropped{false};
    std::thread hasher;

    void start()
    {
        hash.reset();
        written = 0;
        ended = false;
        failed = false;
        dropped = false;
        hasher = std::thread([this] { run(); });
    }

    void run()
    {
        std::vector<char> piece(static_cast<std::size_t>(pieceBytes));
        qint64 hashed = 0;
        std::unique_lock lock(mutex);
        while (true) {
            grown.wait(lock, [&] { return ended || dropped || written > hashed; });
            const qint64 until = written;
            if (dropped || hashed == until) {
                return;
            }
            lock.unlock();
            while (hashed < until && !dropped) {
                const qint64 now = std::min(pieceBytes, until - hashed);
                if (!reader.readAt(hashed, piece.data(), now)) {
                    lock.lock();
                    failed = true;
                    return;
                }
                hash.update(piece.data(), std::size_t(now));
                hashed += now;
            }
            lock.lock();
        }
    }

    // Lets the hasher take the rest of the file, then stop.
    void end()
    {
        stopHasher(ended);
        // The writer's rename must find no other handle open.
        reader.close();
    }

    // Stops the hasher wherever it is, without taking the rest.
    void drop() { stopHasher(dropped); }

    // Raises one of the flags the hasher waits on and waits until it ends.
    template<typename Flag>
    void stopHasher(Flag &flag)
    {
        {
            const std::lock_guard lock(mutex);
            flag = true;
        }
        grown.notify_all();
        if (hasher.joinable()) {
            hasher.join();
        }
    }
};

PrehashingSink::PrehashingSink(PackageWriter &writer)
    : m_writer(writer)
    , m_state(std::make_unique<State>())
{
    sodiumReady();
    // A reader that did not open fails the hash at its first piece.
    writer.openReader(m_state->reader);
    m_state->start();
}

PrehashingSink::~PrehashingSink()
{
    m_state->end();
}

Result PrehashingSink::write(const char *data, qint64 size)
{
    if (const Result written = m_writer.write(data, size); !written) {
        return written;
    }
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->written += size;
    }
    m_state->grown.notify_one();
    return {};
}

Result PrehashingSink::startOver()
{
    // The hasher may be reading bytes that are about to go.
    m_state->drop();
    const Result emptied = m_writer.startOver();
    if (m_hash || m_state->ended) {
        // hash() closed the reader; the new bytes are read afresh.
        m_writer.openReader(m_state->reader);
        m_hash.reset();
    }
    m_state->start();
    return emptied;
}

std::optional<std::array<uchar, 64>> PrehashingSink::hash()
{
    if (!m_hash) {
        m_state->end();
        if (m_state->failed) {
            return std::nullopt;
        }
        m_hash = m_state->hash.finish();
    }
    return m_hash;
}

namespace {

// The global signature covers the signature together with the trusted
// comment, so that neither can be swapped for another.
bool commentHolds(const SignatureKey &key, const PackageSignature &signature)
{
    QByteArray global(reinterpret_cast<const char *>(signature.signature.data()), 64);
    global += signature.trustedComment;
    return crypto_sign_verify_detached(signature.globalSignature.data(), reinterpret_cast<const uchar *>(global.data()),
                                       std::size_t(global.size()), key.key.data())
           == 0;
}

} // namespace

ResultWith<SignatureKey> signerOf(const QList<SignatureKey> &keys, const PackageSignature &signature)
{
    if (!sodiumReady()) {
        return failure(Reason::SignatureCheckNotStarted);
    }
    bool idKnown = false;
    for (const SignatureKey &key : keys) {
        if (key.id != signature.keyId) {
            continue;
        }
        // Two keys may share an id; the comment's signature tells which one signed.
        idKnown = true;
        if (commentHolds(key, signature)) {
            return key;
        }
    }
    return failure(idKnown ? Reason::SignatureDoesNotMatch : Reason::SignedWithAnotherKey);
}

std::optional<quint64> signedTimestamp(const QList<SignatureKey> &keys, QByteArrayView file)
{
    const ResultWith<PackageSignature> signature = PackageSignature::parse(file);
    if (!signature || !sodiumReady()) {
        return std::nullopt;
    }
    // A file whose comment holds under none of the keys says nothing of what
    // was taken: another key's, or damaged.
    for (const SignatureKey &key : keys) {
        if (key.id == signature->keyId && commentHolds(key, *signature)) {
            return signature->timestamp();
        }
    }
    return std::nullopt;
}

Result checkSignature(const SignatureKey &key, const PackageSignature &signature, const SignedFile &file)
{
    const Result mismatch = failure(Reason::SignatureDoesNotMatch);
    if (!sodiumReady()) {
        return failure(Reason::SignatureCheckNotStarted);
    }
    if (signature.keyId != key.id) {
        return failure(Reason::SignedWithAnotherKey);
    }

    bool signatureHolds = false;
    if (signature.prehashed) {
        if (!file.prehash) {
            return failure(Reason::PackageUnreadable);
        }
        signatureHolds = crypto_sign_verify_detached(signature.signature.data(), file.prehash->data(),
                                                     file.prehash->size(), key.key.data())
                         == 0;
    } else {
        // The legacy form signs the file itself, which Ed25519 takes at once.
        if (!file.whole) {
            return failure(Reason::PackageUnreadable);
        }
        const ResultWith<QByteArrayView> whole = file.whole();
        if (!whole) {
            return failure(Reason::PackageUnreadable);
        }
        signatureHolds
            = crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const uchar *>(whole->data()),
                                          std::size_t(whole->size()), key.key.data())
              == 0;
    }
    if (!signatureHolds || !commentHolds(key, signature)) {
        return mismatch;
    }
    return {};
}

} // namespace vantrel
