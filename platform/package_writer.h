#pragma once

#include "platform/native_file.h"
#include "platform/result.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <vector>

namespace vantrel {

// Where the transfer control delivers a body as it arrives. write() and the
// steps after the transfer run on the transfer thread; cancel() may come from
// any thread.
class PackageSink
{
public:
    virtual ~PackageSink() = default;
    // Keeps size more bytes of the body; a failure when they could not be
    // kept.
    virtual Result write(const char *data, qint64 size) = 0;
    // Drops every byte kept so far, for a body that starts again from its
    // first byte; a failure when they could not be dropped.
    virtual Result startOver() = 0;
    // Asks the sink to stop at its next step; what it already replaced stays.
    virtual void cancel() = 0;
};

// Writes a file that must appear whole or not at all. The bytes go to a new
// temporary file beside the target, named after it ("update.zip.1a2b3c.part");
// commit() flushes it to the disk, closes it and renames it over the target
// (a symbolic link is replaced, never followed). On any failure, and when it
// is dropped without a commit, the target keeps its old content and the
// temporary file is removed. While it exists the temporary file is on the
// list that the end of the process clears (platform/temporary_files.h), and
// before its first byte a writer removes the temporary files of its target
// that an earlier process left behind (one that crashed or was killed); the
// temporary file of a writer still at work, in this process or another, is
// left alone.
//
// Freeing a large file's blocks takes long on some disks (part of a second
// for 1 GiB), so the replaced file is freed by release(), which the caller
// runs where a wait does not matter; the destructor does it otherwise.
//
// A new target gets the mode that creating the file would give it (0666 less
// the umask); a replaced one keeps its mode.
//
// One thread at a time uses a writer; cancel() is the exception.
class PackageWriter final : public PackageSink
{
public:
    PackageWriter();
    ~PackageWriter() override;
    PackageWriter(const PackageWriter &) = delete;
    PackageWriter &operator=(const PackageWriter &) = delete;

    // Creates the temporary file beside target. A failure when the target is
    // a folder or the folder takes no new file.
    //
    // Every operation of the writer ends as Done, as Cancelled when a cancel
    // came before it ended, or as Write with the system's reason, naming the
    // target's file; after a failure the temporary file is gone and every
    // later write fails with the first reason.
    Result open(const QString &target);
    Result write(const char *data, qint64 size) override;
    // Empties the temporary file; its record starts again too.
    Result startOver() override;
    // Reads back written bytes; a failure when they cannot all be read.
    Result readAt(qint64 offset, char *data, qint64 size);

    // A handle of its own to the temporary file, for reading it on another
    // thread while the writer goes on writing. Close it before commit().
    class Reader
    {
    public:
        // Reads size bytes at offset; a failure when they are not all there.
        Result readAt(qint64 offset, char *data, qint64 size) const;
        void close() { m_file.close(); }

    private:
        friend class PackageWriter;
        NativeFile m_file;
    };
    // Opens reader on the temporary file; a failure when it is not open or
    // cannot be opened again.
    Result openReader(Reader &reader) const;
    // The bytes written so far at once, mapped read-only from the temporary
    // file, for a reader that cannot take them in pieces; valid until
    // commit() or abandon().
    ResultWith<QByteArrayView> mapWritten();
    qint64 size() const;

    // Flushes the bytes written so far to the disk; a failure abandons the
    // file. commit() flushes too, so this is for starting the flush early,
    // while something else runs.
    Result flush();
    // Flushes the written bytes to the disk, closes every handle to the
    // temporary file and renames it over the target, durably. A cancel that
    // comes before the rename abandons the file instead. The replaced file is
    // not freed yet.
    Result commit();
    // Drops the written bytes; the target is left as it was.
    void abandon();
    // Frees what the writer is done with: the temporary file unless it was
    // committed (as abandon()), and the files that commit() replaced.
    void release();

    void cancel() override;

private:
    Result fail(const QString &reason);
    Result fail(const Result &failure);
    // Removes the leftovers of earlier processes beside the target, once.
    void removeLeftovers();

    NativeFile m_file;
    QString m_target;
    QString m_temporary;
    QString m_error;
    qint64 m_written = 0;
    qint64 m_flushedUpTo = 0;
    // The temporary file's entry on the list that the end of the process clears.
    int m_listed = -1;
    bool m_leftoversRemoved = false;
    // Files replaced by commit(), where the system lets them be held: they
    // keep their blocks until release() closes them.
    std::vector<NativeFile> m_replaced;
    std::atomic_bool m_cancelled{false};
};

} // namespace vantrel
