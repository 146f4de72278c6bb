#include "platform/package_signature.h"

#include <sodium.h>

#include <QList>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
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

// The hash runs on a thread of its own, fed with copies of the pieces that
// the sink behind kept: the transfer thread, which also writes the file, only
// copies each piece. The copies go into a few buffers that are used again and
// again, so the memory the hash takes stays that of those buffers.
struct PrehashingSink::State
{
    static constexpr std::size_t bufferCount = 3;

    crypto_generichash_state hash;
    std::array<std::vector<char>, bufferCount> buffers;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::size_t> filled; // buffers waiting to be hashed, in order
    std::vector<std::size_t> free;  // buffers the transfer thread may fill
    bool ended = false;
    std::thread hasher;

    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return ended || !filled.empty(); });
            if (filled.empty()) {
                return;
            }
            const std::size_t index = filled.front();
            filled.pop_front();
            // A filled buffer is the hasher's alone until it is free again.
            lock.unlock();
            const std::vector<char> &piece = buffers[index];
            crypto_generichash_update(&hash, reinterpret_cast<const uchar *>(piece.data()), piece.size());
            lock.lock();
            free.push_back(index);
            changed.notify_all();
        }
    }

    // Lets the hasher take what is filled, then stop.
    void end()
    {
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
        if (hasher.joinable()) {
            hasher.join();
        }
    }
};

PrehashingSink::PrehashingSink(PackageSink &next)
    : m_next(next)
    , m_state(std::make_unique<State>())
{
    sodiumReady();
    crypto_generichash_init(&m_state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    for (std::size_t index = 0; index < State::bufferCount; ++index) {
        m_state->free.push_back(index);
    }
    m_state->hasher = std::thread([state = m_state.get()] { state->run(); });
}

PrehashingSink::~PrehashingSink()
{
    m_state->end();
}

bool PrehashingSink::write(const char *data, qint64 size)
{
    if (!m_next.write(data, size)) {
        return false;
    }
    State &state = *m_state;
    std::size_t index = 0;
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&state] { return !state.free.empty(); });
        index = state.free.back();
        state.free.pop_back();
    }
    // A buffer taken from the free ones is this thread's alone until filled.
    state.buffers[index].assign(data, data + size);
    {
        const std::lock_guard lock(state.mutex);
        state.filled.push_back(index);
    }
    state.changed.notify_all();
    return true;
}

std::array<uchar, 64> PrehashingSink::hash()
{
    m_state->end();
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
