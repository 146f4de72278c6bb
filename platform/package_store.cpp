#include "platform/package_store.h"

#include "platform/log.h"
#include "platform/native_file.h"
#include "platform/reasons.h"
#include "platform/zip_check.h"

#include <QFileInfo>

#include <algorithm>

namespace vantrel {

namespace {

// The floor file is one line, "timestamp:<seconds>", as a trusted comment
// names the time of signing.
constexpr QByteArrayView floorField = "timestamp:";
constexpr qint64 maxFloorFileBytes = 64;

QByteArray floorFile(quint64 seconds)
{
    return floorField.toByteArray() + QByteArray::number(seconds) + '\n';
}

// The floor that a floor file gives; nothing when it is not one.
std::optional<quint64> floorIn(QByteArrayView file)
{
    if (file.endsWith('\n')) {
        file.chop(file.endsWith("\r\n") ? 2 : 1);
    }
    if (!file.startsWith(floorField)) {
        return std::nullopt;
    }
    const QByteArrayView digits = file.sliced(floorField.size());
    // At most 19 digits, so that the value fits.
    if (digits.isEmpty() || digits.size() > 19
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return digits.toULongLong();
}

std::optional<quint64> later(std::optional<quint64> one, std::optional<quint64> other)
{
    if (!one || !other) {
        return one ? one : other;
    }
    return std::max(*one, *other);
}

QString described(std::optional<quint64> seconds)
{
    return seconds ? QString::number(*seconds) : QStringLiteral("none");
}

// A key id as minisign writes it: the id's bytes, last first, in hexadecimal.
QString keyIdText(const std::array<uchar, 8> &id)
{
    QByteArray reversed(reinterpret_cast<const char *>(id.data()), qsizetype(id.size()));
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

QString nameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// A failure as the log says it: the file it is about, then its reason.
QString logged(const Result &failure)
{
    return failure.file().isEmpty() ? failure.errorString()
                                    : failure.file() + QStringLiteral(": ") + failure.errorString();
}

// The first bytes of the kept file at path, up to limit and one more, so that
// a longer file shows; nothing when there is none. A Write failure, naming the
// file, when it is not a plain file or cannot be read: what it holds could
// not be known.
ResultWith<std::optional<QByteArray>> readKept(const QString &path, qint64 limit)
{
    NativeFile file;
    const ResultWith<bool> opened = file.openPlainFile(path);
    if (!opened) {
        return opened.aboutFile(nameOf(path));
    }
    if (!*opened) {
        return std::optional<QByteArray>();
    }
    const ResultWith<QByteArray> bytes = file.readStart(limit + 1);
    if (!bytes) {
        return bytes.aboutFile(nameOf(path));
    }
    return std::optional<QByteArray>(*bytes);
}

// Replaces the file at path with bytes, whole or not at all.
Result replaceWhole(const QString &path, const QByteArray &bytes)
{
    PackageWriter writer;
    if (const Result opened = writer.open(path); !opened) {
        return opened;
    }
    if (const Result written = writer.write(bytes.constData(), bytes.size()); !written) {
        return written;
    }
    return writer.commit();
}

// Puts earlier back at path, or removes what is there when there was
// nothing to put back.
void putBack(const QString &path, const std::optional<QByteArray> &earlier)
{
    if (earlier) {
        replaceWhole(path, *earlier);
    } else {
        removeFile(path);
    }
}

} // namespace

PackageStore::PackageStore(const QString &path, const QString &keys)
    : m_path(path)
    , m_keyList(keys)
{}

PackageStore::~PackageStore()
{
    release();
}

QString PackageStore::signaturePath() const
{
    return m_path + QStringLiteral(".minisig");
}

QString PackageStore::floorPath() const
{
    return m_path + QStringLiteral(".floor");
}

Result PackageStore::begin(const QByteArray &signatureFile)
{
    if (m_cancelled) {
        return Result::cancelled();
    }
    if (needsSignature()) {
        if (const Result taken = takeSignature(signatureFile); !taken) {
            qCInfo(logSignature).noquote() << "refused:" << logged(taken);
            return taken;
        }
    }
    if (const Result opened = m_writer.open(m_path); !opened) {
        return opened;
    }
    // Opening the writer clears its own cancel; the store's stays.
    if (m_cancelled) {
        m_writer.abandon();
        return Result::cancelled();
    }
    if (m_offered && m_offered->signature.prehashed) {
        m_prehashing.emplace(m_writer);
    }
    qCInfo(logPackage).noquote() << "writing the package beside" << m_path;
    return {};
}

Result PackageStore::takeSignature(const QByteArray &file)
{
    const ResultWith<QList<SignatureKey>> keys = SignatureKey::parseList(m_keyList.toLatin1());
    if (!keys) {
        return keys;
    }
    m_keys = *keys;
    const ResultWith<PackageSignature> signature = PackageSignature::parse(file);
    if (!signature) {
        return signature;
    }
    const ResultWith<SignatureKey> signer = signerOf(m_keys, *signature);
    if (!signer) {
        return signer;
    }
    const ResultWith<std::optional<QByteArray>> keptSignature = readKept(signaturePath(), maxSignatureFileBytes);
    if (!keptSignature) {
        return keptSignature;
    }
    const ResultWith<std::optional<QByteArray>> keptFloor = readKept(floorPath(), maxFloorFileBytes);
    if (!keptFloor) {
        return keptFloor;
    }
    // A kept signature longer than any that the download takes is none.
    const std::optional<QByteArray> earlierSignature
        = *keptSignature && (*keptSignature)->size() <= maxSignatureFileBytes ? *keptSignature : std::nullopt;
    const std::optional<quint64> signatureFloor
        = earlierSignature ? signedTimestamp(m_keys, *earlierSignature) : std::nullopt;
    const std::optional<quint64> fileFloor = *keptFloor ? floorIn(**keptFloor) : std::nullopt;
    const std::optional<quint64> floor = later(signatureFloor, fileFloor);
    const std::optional<quint64> offeredAt = signature->timestamp();
    qCInfo(logSignature).noquote() << QStringLiteral("signed by key %1 at %2; the floor is %3 (floor file %4, kept "
                                                     "signature %5)")
                                          .arg(keyIdText(signer->id), described(offeredAt), described(floor),
                                               described(fileFloor), described(signatureFloor));
    if (floor && offeredAt && *offeredAt < *floor) {
        return failure(Reason::OlderPackage);
    }
    m_floor = floor;
    if (const std::optional<quint64> raised = later(floor, offeredAt); raised != fileFloor) {
        m_raisedFloor = raised;
    }
    if (earlierSignature && PackageSignature::parse(*earlierSignature)) {
        m_earlierSignature = earlierSignature;
    }
    if (fileFloor) {
        m_earlierFloor = *keptFloor;
    }
    m_offered = Offered{*signer, *signature, file};
    return {};
}

Result PackageStore::write(const char *data, qint64 size)
{
    if (m_prehashing) {
        return m_prehashing->write(data, size);
    }
    return m_writer.write(data, size);
}

Result PackageStore::startOver()
{
    if (m_prehashing) {
        return m_prehashing->startOver();
    }
    return m_writer.startOver();
}

void PackageStore::cancel()
{
    m_cancelled = true;
    m_writer.cancel();
}

qint64 PackageStore::size() const
{
    return m_writer.size();
}

Result PackageStore::trustIndex(QByteArrayView indexFile, QByteArrayView indexSignature, const Blake2b512 &digest) const
{
    if (!m_offered) {
        return {};
    }
    const ResultWith<PackageSignature> signature = PackageSignature::parse(indexSignature);
    if (!signature) {
        return signature;
    }
    const ResultWith<SignatureKey> signer = signerOf(m_keys, *signature);
    if (!signer) {
        return signer;
    }
    // The same floor as for the package: an index signed before the newest
    // package taken here is an older release's.
    if (const std::optional<quint64> signedAt = signature->timestamp(); m_floor && signedAt && *signedAt < *m_floor) {
        return failure(Reason::IndexOlderThanKept);
    }
    SignedFile index;
    if (signature->prehashed) {
        index.prehash = Blake2b().hash(indexFile);
    }
    index.whole = [indexFile]() -> ResultWith<QByteArrayView> {
        return indexFile;
    };
    if (const Result checked = checkSignature(*signer, *signature, index); !checked) {
        return checked;
    }
    // The package's signature signs its BLAKE2b-512: where it holds over the
    // digest that the index names, the index describes the signed package.
    // The legacy form signs the bytes themselves, which no index names.
    if (!m_offered->signature.prehashed) {
        return failure(Reason::IndexNotBound);
    }
    SignedFile package;
    package.prehash = digest;
    if (!checkSignature(m_offered->key, m_offered->signature, package)) {
        return failure(Reason::IndexForAnotherPackage);
    }
    return {};
}

void PackageStore::hashAsWritten()
{
    if (!m_prehashing) {
        m_prehashing.emplace(m_writer);
    }
}

std::optional<Blake2b512> PackageStore::writtenHash()
{
    if (!m_prehashing) {
        return std::nullopt;
    }
    return m_prehashing->hash();
}

Result PackageStore::store()
{
    const Result stored = checkAndReplace();
    if (stored) {
        qCInfo(logPackage).noquote() << "replaced" << m_path << "with" << size() << "bytes";
    } else {
        qCInfo(logPackage).noquote() << "not stored:" << logged(stored);
    }
    return stored;
}

Result PackageStore::checkAndReplace()
{
    if (const Result archive
        = checkZipArchive(m_writer.size(),
                          [this](qint64 at, char *data, qint64 size) { return m_writer.readAt(at, data, size).ok(); });
        !archive) {
        return archive;
    }
    qCInfo(logPackage) << "a whole zip archive of" << m_writer.size() << "bytes";
    if (m_offered) {
        // The flush runs while the hashing thread takes the last of the
        // package, and the check after it rarely waits.
        if (const Result flushed = m_writer.flush(); !flushed) {
            return flushed;
        }
        SignedFile signedFile;
        if (m_prehashing) {
            signedFile.prehash = m_prehashing->hash();
        }
        signedFile.whole = [this] {
            return m_writer.mapWritten();
        };
        if (const Result checked = checkSignature(m_offered->key, m_offered->signature, signedFile); !checked) {
            return checked;
        }
        qCInfo(logSignature) << "the package's signature holds";
        // The floor and the signature take their places before the package
        // does. A crash between the renames then leaves them beside the
        // earlier package: the next check is as strict as if the new package
        // had arrived, and the new package itself is still taken. The other
        // order would leave the earlier ones beside the new package, and a
        // package older than it would be taken.
        if (const Result kept = keepFloorAndSignature(); !kept) {
            putBackFloorAndSignature();
            return kept;
        }
    }
    if (const Result committed = m_writer.commit(); !committed) {
        putBackFloorAndSignature();
        return committed;
    }
    return {};
}

Result PackageStore::keepFloorAndSignature()
{
    if (m_raisedFloor) {
        if (m_cancelled) {
            return Result::cancelled();
        }
        if (const Result kept = replaceWhole(floorPath(), floorFile(*m_raisedFloor)); !kept) {
            return kept;
        }
        m_floorReplaced = true;
        qCInfo(logSignature) << "floor raised to" << *m_raisedFloor;
    }
    if (m_cancelled) {
        return Result::cancelled();
    }
    if (const Result kept = replaceWhole(signaturePath(), m_offered->file); !kept) {
        return kept;
    }
    m_signatureReplaced = true;
    qCInfo(logSignature).noquote() << "kept the signature in" << signaturePath();
    return {};
}

void PackageStore::putBackFloorAndSignature()
{
    // Should this fail too, the new files stay, which only makes the next
    // check stricter. The signature goes back first, so that a crash between
    // the two leaves the raised floor.
    if (std::exchange(m_signatureReplaced, false)) {
        putBack(signaturePath(), m_earlierSignature);
        qCInfo(logSignature) << "put back the earlier signature";
    }
    if (std::exchange(m_floorReplaced, false)) {
        putBack(floorPath(), m_earlierFloor);
        qCInfo(logSignature) << "put back the earlier floor";
    }
}

void PackageStore::release()
{
    // The hashing thread's own handle would otherwise be the temporary
    // file's last, and it would be freed wherever that thread is.
    m_prehashing.reset();
    m_writer.release();
}

} // namespace vantrel
