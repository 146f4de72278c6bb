#pragma once

#include "platform/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <array>
#include <cstdint>
#include <functional>

// The system's own file calls, for the code that has to say exactly how a
// file is opened, written, renamed and removed: the package writer and the
// list of temporary files. One implementation per system, in
// platform/posix/native_file.cpp and platform/windows/native_file.cpp.

namespace vantrel {

// One file opened through the system's own calls: a descriptor or a handle
// of its own, so that closing it really releases the file (on Windows an
// open file cannot be renamed over another). Failures are Write results in
// the system's own words. One thread at a time uses a file.
class NativeFile
{
public:
    NativeFile() = default;
    ~NativeFile();
    NativeFile(NativeFile &&other) noexcept;
    NativeFile &operator=(NativeFile &&other) noexcept;
    NativeFile(const NativeFile &) = delete;
    NativeFile &operator=(const NativeFile &) = delete;

    bool isOpen() const { return m_handle != closedHandle; }

    // Creates path, which must not exist yet, for reading and writing, and
    // marks it as at work: removeUnusedFiles() leaves it alone, in this
    // process and in others, and others may read or remove it but not write
    // it. False when the name is taken, by a file that exists or by one that
    // another process's removal of leftovers holds, so that another name can
    // be tried.
    ResultWith<bool> createNew(const QString &path);
    // Opens path for reading, beside the file that writes it.
    Result openToRead(const QString &path);
    // Opens path for reading when it is a plain file (what a symbolic link
    // there points at counts): never waiting, as the open of a pipe waits for
    // a writer, and never opening a device. False when nothing is there; a
    // Write failure "it is a folder, not a file" or "it is not a plain file",
    // or with the system's reason.
    ResultWith<bool> openPlainFile(const QString &path);

    // Gives the file the permission bits of the plain file at path, where
    // the system has them and path holds such a file.
    Result takeModeOf(const QString &path);
    // Writes all of data at the file's position.
    Result write(const char *data, qint64 size);
    // Reads size bytes at offset; a failure when they are not all there.
    Result readAt(qint64 offset, char *data, qint64 size) const;
    // The file's first bytes, at most limit of them.
    ResultWith<QByteArray> readStart(qint64 limit) const;
    // The file's length in bytes.
    ResultWith<qint64> size() const;
    // Cuts the file to no bytes and moves its position to the start.
    Result truncate();
    // Starts handing the bytes in [from, to) to the disk without waiting for
    // them, where the system can; the flush after it then finds less to do.
    void startWriteback(qint64 from, qint64 to);
    // Returns once every byte written is on the disk.
    Result flush();
    // The file's first size bytes, mapped read-only, valid until unmap() or
    // close().
    ResultWith<QByteArrayView> map(qint64 size);
    void unmap();
    void close();

private:
    friend ResultWith<NativeFile> replaceFile(const QString &from, const QString &to);
    // The system's own mapping of the file's first size bytes, and its end.
    ResultWith<const char *> mapView(qint64 size) const;
    static void unmapView(const char *view, qint64 size);

    // A descriptor or a handle; -1 is what both systems' opens return for none.
    static constexpr std::intptr_t closedHandle = -1;
    std::intptr_t m_handle = closedHandle;
    const char *m_view = nullptr;
    qint64 m_viewSize = 0;
};

// Renames the file at from over to, durably: the new name is on the disk when
// it returns. A symbolic link at to is replaced, never followed. Where the
// system frees a file inside a rename over its last name (its cached pages
// and, on a disk mounted with discard, its blocks: part of a second for
// 1 GiB), the replaced file is held by the file returned and freed when that
// is closed; otherwise the file returned is closed.
ResultWith<NativeFile> replaceFile(const QString &from, const QString &to);

// Removes the file at path; false when it could not be removed.
bool removeFile(const QString &path);

// Removes each plain file of folder whose name isLeftover takes and that no
// file of createNew() holds, in this process or another: never a folder, nor
// what a link points at, and only the file that still has the name.
void removeUnusedFiles(const QString &folder, const std::function<bool(const QString &name)> &isLeftover);

// A file's path as the system's calls take it, in a buffer of its own, so that
// a signal handler can remove the file without allocating.
class FixedPath
{
public:
    // False when path is too long for the buffer.
    bool assign(const QString &path);
    // Removes the file; safe in a signal handler.
    void removeFile() const;

private:
    // 4095 UTF-16 units, or 8191 bytes of the local encoding, and the end.
    alignas(char16_t) std::array<char, 8192> m_bytes{};
};

// Has action run before the process ends by SIGTERM, SIGINT or SIGHUP, each
// only where its default action stands, so that a host program's own
// handler is kept; the signal then ends the process as it would have.
// Nothing where the system has no such signals. action must be safe in a
// signal handler.
void runBeforeTerminationSignals(void (*action)());

} // namespace vantrel
