#pragma once

#include "platform/package_writer.h"
#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel {

// A minisign public key: its id and the Ed25519 key itself.
struct SignatureKey
{
    std::array<uchar, 8> id{};
    std::array<uchar, 32> key{};

    // One or more of the base64 lines that `minisign -G` writes after the
    // comment of minisign.pub, separated by commas, as a build names the keys
    // it trusts; none for an empty text. A Package failure, "the program's
    // public key is not a minisign key", when any of them is not a key.
    static ResultWith<QList<SignatureKey>> parseList(QByteArrayView text);
};

// A detached minisign signature, the four lines of a .minisig file.
struct PackageSignature
{
    // Prehashed signatures ("ED", what minisign writes today) sign the
    // BLAKE2b-512 hash of the file; legacy ones ("Ed") sign the file itself.
    bool prehashed = true;
    std::array<uchar, 8> keyId{};
    std::array<uchar, 64> signature{};
    // The text after "trusted comment: ", which the global signature covers
    // together with the signature.
    QByteArray trustedComment;
    std::array<uchar, 64> globalSignature{};

    // A Package failure, "the package's signature file is not a minisign
    // signature", when text is not a minisign signature file: four lines,
    // each ending in LF or CR LF (the last may end the file without one),
    // then nothing but empty lines.
    static ResultWith<PackageSignature> parse(QByteArrayView text);

    // When the package was signed, in seconds since 1970: the value of the
    // first "timestamp:" field of the trusted comment, whose fields are
    // separated by tabs or spaces (minisign writes
    // "timestamp:<seconds>\tfile:<name>\thashed" unless told otherwise).
    // Nothing when the comment has no such field or its value is no number.
    std::optional<quint64> timestamp() const;
};

// The largest signature file taken: minisign allows an untrusted comment of
// 1 KiB and a trusted one of 8 KiB; the rest is about 200 bytes.
inline constexpr qint64 maxSignatureFileBytes = 16 * 1024;

// Keeps a signature file in memory as the transfer delivers it, refusing one
// longer than maxSignatureFileBytes as a Package failure, "the package's
// signature file is too long".
class SignatureBuffer final : public PackageSink
{
public:
    Result write(const char *data, qint64 size) override;
    Result startOver() override;
    void cancel() override { m_cancelled = true; }
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    std::atomic_bool m_cancelled{false};
};

// The BLAKE2b-512 hash that a prehashed signature signs, taken of the
// package as the writer writes it: a thread of the sink's own reads the
// temporary file behind the writer, so the hash runs beside the transfer and
// the writes, and the check after the transfer waits only for its last piece.
class PrehashingSink final : public PackageSink
{
public:
    // writer must be open.
    explicit PrehashingSink(PackageWriter &writer);
    ~PrehashingSink() override;

    Result write(const char *data, qint64 size) override;
    // Empties the writer's file and starts the hash again.
    Result startOver() override;
    void cancel() override { m_writer.cancel(); }

    // The hash of every byte written, once the hashing thread has read them
    // all; nothing when the file could not be read. Nothing may be written
    // after it but after a startOver().
    std::optional<std::array<uchar, 64>> hash();

private:
    PackageWriter &m_writer;
    struct State;
    std::unique_ptr<State> m_state;
    std::optional<std::array<uchar, 64>> m_hash;
};

// The signed file as the check takes it: for a prehashed signature its
// BLAKE2b-512 hash, taken on the way in; for a legacy one the whole of it.
struct SignedFile
{
    std::optional<std::array<uchar, 64>> prehash;
    std::function<ResultWith<QByteArrayView>()> whole;
};

// The key among keys that made signature, as far as that shows before the
// package arrives: one with the signature's key id under which the signature
// of the trusted comment holds. Without one, a Package failure: "the package
// is signed with another key" or "the package's signature does not match".
ResultWith<SignatureKey> signerOf(const QList<SignatureKey> &keys, const PackageSignature &signature);

// The timestamp of the signature file file, when it is a signature by one of
// keys whose trusted comment holds and gives one; nothing otherwise.
std::optional<quint64> signedTimestamp(const QList<SignatureKey> &keys, QByteArrayView file);

// Whether file carries a valid signature by key: Done, or a Package failure,
// "the package is signed with another key", "the package's signature does not
// match" (the file or the trusted comment changed, or the signature is
// forged), or "the package could not be read".
Result checkSignature(const SignatureKey &key, const PackageSignature &signature, const SignedFile &file);

} // namespace vantrel
