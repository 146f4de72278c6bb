#pragma once

#include "platform/blake2b.h"
#include "platform/package_signature.h"
#include "platform/package_writer.h"
#include "platform/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <optional>

namespace vantrel {

// Where the package is kept: update.zip in the program folder, and beside it
// what the next download is compared with, the package's signature
// (update.zip.minisig) and the replay floor (update.zip.floor): the newest
// signed timestamp of a package taken here, from any of the program's keys.
// A package signed before the floor is refused, whichever key signed it, so
// that alternating keys cannot bring back an older release; one signed at
// the floor is taken. Where the floor file is missing or unreadable, the
// kept signature sets the floor (when one of the keys made it); where both
// are there, the later of the two.
//
// The store takes a new package's bytes as a sink, in order, from wherever
// they come, and puts the package in place only once it is whole and checked:
//
// 1. begin() takes the package's signature file, when the keys ask for one,
//    and checks what can be checked before the package's bytes: that one of
//    the keys made it and that it is not older than the floor. It reads the
//    kept files for that (only plain files, never waiting on one), and opens
//    the package's temporary file beside update.zip.
// 2. write() and startOver() take the package's bytes.
// 3. store() checks that they are a whole zip archive, flushes them to the
//    disk, checks the signature over them, puts the raised floor and the
//    signature in place, then replaces update.zip. Each file is replaced
//    whole or not at all. A replace that fails puts the earlier floor and
//    signature back; a crash between the replaces leaves them stricter than
//    the package beside them, never laxer.
// 4. release() frees the temporary file, or the package that was replaced.
//
// A package built from the kept one and ranges of the new one goes the same
// way; trustIndex() says beforehand whether the new package's block index may
// be used for it, and writtenHash() whether what was built is the package
// that the index names.
//
// Every call but cancel() runs on one thread, the transfer thread, since each
// touches the disk. cancel() may come from any thread and ends the store's
// work at its next step: update.zip and the files beside it stay as they were.
class PackageStore final : public PackageSink
{
public:
    // The store of the package at path (update.zip in the program folder). A
    // package must be signed by one of keys, the program's public keys as a
    // build names them (SignatureKey::parseList); with none, it is taken
    // unsigned.
    PackageStore(const QString &path, const QString &keys);
    ~PackageStore() override;

    // The keys ask for a signature file before the package.
    bool needsSignature() const { return !m_keyList.trimmed().isEmpty(); }

    // Readies the store for a package that signatureFile (as the server sent
    // it; ignored without keys) signs. Package failures: a key that is not a
    // key, those of the signature's parse and signer (package_signature.h)
    // and "the server offered an older package than the one already here".
    // Write failures, naming their file: a kept file that is not a plain file
    // or cannot be read, and the temporary file's.
    Result begin(const QByteArray &signatureFile);
    Result write(const char *data, qint64 size) override;
    Result startOver() override;
    void cancel() override;
    // The package's bytes so far.
    qint64 size() const;
    // update.zip: the kept package until store() replaces it.
    QString path() const { return m_path; }

    // Whether the block index in indexFile, which names the package's
    // BLAKE2b-512 digest, may be used to build the package that begin() took
    // the signature of. Without keys there is nothing to check here (the
    // built package must hash to the digest). With keys, indexSignature (the
    // index's signature file as the server sent it) must be one that begin()
    // would take for a package: by one of the keys, not signed before the
    // floor, and holding over indexFile; and the package's signature must
    // hold over digest, which binds the index to the package. A Package
    // failure says why not.
    Result trustIndex(QByteArrayView indexFile, QByteArrayView indexSignature, const Blake2b512 &digest) const;
    // Has the package's BLAKE2b-512 taken as it is written, as a prehashed
    // signature has it taken; before the first write.
    void hashAsWritten();
    // The BLAKE2b-512 of every byte written so far, once all are hashed;
    // nothing when the hash is not taken or the file could not be read. A
    // write after it needs startOver() first.
    std::optional<Blake2b512> writtenHash();

    // Checks the package and puts it in place. Done once update.zip is the
    // new package; otherwise the zip check's failure (ClosedEarly for a
    // package cut off), the signature check's, or a Write failure naming the
    // file that could not be written, and everything stays as it was.
    Result store();
    // Frees what the store is done with; nothing is left to report.
    void release();

private:
    struct Offered
    {
        SignatureKey key;
        PackageSignature signature;
        QByteArray file;
    };

    Result takeSignature(const QByteArray &file);
    Result checkAndReplace();
    // Replaces the floor file and the signature file with the new package's.
    Result keepFloorAndSignature();
    // Puts back what keepFloorAndSignature() replaced.
    void putBackFloorAndSignature();
    QString signaturePath() const;
    QString floorPath() const;

    QString m_path;
    QString m_keyList;
    QList<SignatureKey> m_keys;
    PackageWriter m_writer;
    // A prehashed signature signs the package's hash, taken as it arrives.
    std::optional<PrehashingSink> m_prehashing;
    std::optional<Offered> m_offered;
    // The newest signing time taken so far, as the kept files say.
    std::optional<quint64> m_floor;
    // The floor that the new package raises to, when the floor file does not
    // hold it yet.
    std::optional<quint64> m_raisedFloor;
    // What a failed replace puts back: the earlier file when it said
    // something, or nothing, which removes the new one.
    std::optional<QByteArray> m_earlierSignature;
    std::optional<QByteArray> m_earlierFloor;
    bool m_floorReplaced = false;
    bool m_signatureReplaced = false;
    std::atomic_bool m_cancelled{false};
};

} // namespace vantrel
