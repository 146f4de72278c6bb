#include "platform/package_signature.h"

#include <sodium.h>

#include <QList>

#include <algorithm>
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

} // namespace

std::optional<SignatureKey> SignatureKey::parse(QByteArrayView text)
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

std::optional<PackageSignature> PackageSignature::parse(QByteArrayView text)
{
    // Four lines, the last one with or without its line end.
    QList<QByteArrayView> lines;
    while (!text.isEmpty() && lines.size() <= 4) {
        const qsizetype end = text.indexOf('\n');
        lines.append(withoutCarriageReturn(end < 0 ? text : text.first(end)));
        text = end < 0 ? QByteArrayView() : text.sliced(end + 1);
    }
    if (lines.size() != 4 || !lines[0].startsWith(untrustedPrefix) || !lines[2].startsWith(trustedPrefix)) {
        return std::nullopt;
    }
    PackageSignature signature;
    std::array<uchar, 8 + 64> signed_{};
    std::array<uchar, 2> algorithm{};
    if (!decodeExactly(lines[1], signed_, &algorithm)) {
        return std::nullopt;
    }
    if (algorithm == std::array<uchar, 2>{'E', 'D'}) {
        signature.prehashed = true;
    } else if (algorithm == std::array<uchar, 2>{'E', 'd'}) {
        signature.prehashed = false;
    } else {
        return std::nullopt;
    }
    std::memcpy(signature.keyId.data(), signed_.data(), 8);
    std::memcpy(signature.signature.data(), signed_.data() + 8, 64);
    signature.trustedComment = lines[2].sliced(trustedPrefix.size()).toByteArray();
    if (!decodeExactly(lines[3], signature.globalSignature)) {
        return std::nullopt;
    }
    return signature;
}

bool SignatureBuffer::write(const char *data, qint64 size)
{
    if (m_cancelled) {
        m_error = QStringLiteral("cancelled");
        return false;
    }
    if (m_bytes.size() + size > maxSignatureFileBytes) {
        m_tooLong = true;
        m_error = QString::fromLatin1(tooLongReason);
        return false;
    }
    m_bytes.append(data, size);
    return true;
}

// The hash runs on a thread of its own, which reads the written file through
// a handle of its own behind the writer: the transfer thread only says how
// far the file has grown, and the hash takes one buffer whatever the size.
struct PrehashingSink::State
{
    static constexpr qint64 pieceBytes = qint64(1) << 20;

    crypto_generichash_state hash;
    std::unique_ptr<PackageWriter::Reader> reader;
    std::mutex mutex;
    std::condition_variable grown;
    qint64 written = 0; // bytes the writer kept so far
    bool ended = false;
    bool failed = false;
    std::thread hasher;

    void run()
    {
        std::vector<char> piece(static_cast<std::size_t>(pieceBytes));
        qint64 hashed = 0;
        std::unique_lock lock(mutex);
        while (true) {
            grown.wait(lock, [&] { return ended || written > hashed; });
            const qint64 until = written;
            if (hashed == until) {
                return;
            }
            lock.unlock();
            while (hashed < until) {
                const qint64 now = std::min(pieceBytes, until - hashed);
                if (!reader || !reader->readAt(hashed, piece.data(), now)) {
                    lock.lock();
                    failed = true;
                    return;
                }
                crypto_generichash_update(&hash, reinterpret_cast<const uchar *>(piece.data()), std::size_t(now));
                hashed += now;
            }
            lock.lock();
        }
    }

    // Lets the hasher take the rest of the file, then stop.
    void end()
    {
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        grown.notify_all();
        if (hasher.joinable()) {
            hasher.join();
        }
        // The writer's rename must find no other handle open.
        reader.reset();
    }
};

PrehashingSink::PrehashingSink(PackageWriter &writer)
    : m_writer(writer)
    , m_state(std::make_unique<State>())
{
    sodiumReady();
    crypto_generichash_init(&m_state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    m_state->reader = writer.openReader();
    m_state->hasher = std::thread([state = m_state.get()] { state->run(); });
}

PrehashingSink::~PrehashingSink()
{
    m_state->end();
}

bool PrehashingSink::write(const char *data, qint64 size)
{
    if (!m_writer.write(data, size)) {
        return false;
    }
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->written += size;
    }
    m_state->grown.notify_one();
    return true;
}

std::optional<std::array<uchar, 64>> PrehashingSink::hash()
{
    m_state->end();
    if (m_state->failed) {
        return std::nullopt;
    }
    std::array<uchar, 64> hash{};
    crypto_generichash_final(&m_state->hash, hash.data(), hash.size());
    return hash;
}

QString signatureProblem(const SignatureKey &key, const PackageSignature &signature, const SignedFile &file)
{
    const QString mismatch = QStringLiteral("the package's signature does not match");
    if (!sodiumReady()) {
        return QStringLiteral("the signature check could not start");
    }
    if (signature.keyId != key.id) {
        return QStringLiteral("the package is signed with another key");
    }

    bool signatureHolds = false;
    if (signature.prehashed) {
        if (!file.prehash) {
            return QStringLiteral("the package could not be read");
        }
        signatureHolds = crypto_sign_verify_detached(signature.signature.data(), file.prehash->data(),
                                                     file.prehash->size(), key.key.data())
                         == 0;
    } else {
        // The legacy form signs the file itself, which Ed25519 takes at once.
        const QByteArrayView whole = file.whole ? file.whole() : QByteArrayView();
        if (whole.isNull()) {
            return QStringLiteral("the package could not be read");
        }
        signatureHolds
            = crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const uchar *>(whole.data()),
                                          std::size_t(whole.size()), key.key.data())
              == 0;
    }
    if (!signatureHolds) {
        return mismatch;
    }

    // The trusted comment is signed together with the signature, so that
    // neither can be swapped for another.
    QByteArray global(reinterpret_cast<const char *>(signature.signature.data()), 64);
    global += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(), reinterpret_cast<const uchar *>(global.data()),
                                    std::size_t(global.size()), key.key.data())
        != 0) {
        return mismatch;
    }
    return {};
}

} // namespace vantrel
