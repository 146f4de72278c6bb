#include "platform/package_signature.h"

#include <sodium.h>

#include <QList>

#include <algorithm>
#include <cstring>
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
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        constexpr qint64 pieceBytes = qint64(1) << 20;
        std::vector<char> piece(std::size_t(std::min(pieceBytes, std::max<qint64>(file.size, 1))));
        for (qint64 at = 0; at < file.size;) {
            if (file.cancelled()) {
                return QStringLiteral("cancelled");
            }
            const qint64 now = std::min<qint64>(qint64(piece.size()), file.size - at);
            if (!file.readAt(at, piece.data(), now)) {
                return QStringLiteral("the package could not be read");
            }
            crypto_generichash_update(&state, reinterpret_cast<const uchar *>(piece.data()), std::size_t(now));
            at += now;
        }
        std::array<uchar, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash_final(&state, hash.data(), hash.size());
        signatureHolds
            = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) == 0;
    } else {
        const QByteArrayView whole = file.size > 0 ? file.whole() : QByteArrayView("");
        if (whole.size() != file.size) {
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
