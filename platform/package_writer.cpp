#include "platform/package_writer.h"

#include "platform/reasons.h"
#include "platform/temporary_files.h"

#ifdef Q_OS_WIN
#include "platform/windows/text.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

#ifdef Q_OS_LINUX
// Dirty pages are handed to the disk in steps of this size while the body
// still arrives, so that the final flush finds little left to write.
constexpr qint64 writebackStep = qint64(16) << 20;
#endif

} // namespace

// The open temporary file: a plain descriptor or handle of our own, so that
// closing it really releases the file before the rename (on Windows a file
// that is still open cannot be moved over another).
struct PackageWriter::Handle
{
    // A read-only view of the written bytes, while one is mapped.
    const char *view = nullptr;
    qint64 viewSize = 0;

#ifdef Q_OS_WIN
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool isOpen() const
    {
        return handle != INVALID_HANDLE_VALUE;
    }
    void unmap()
    {
        if (view) {
            UnmapViewOfFile(view);
            view = nullptr;
        }
    }
    void close()
    {
        unmap();
        if (isOpen()) {
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }
#else
    int descriptor = -1;
    bool isOpen() const
    {
        return descriptor >= 0;
    }
    void unmap()
    {
        if (view) {
            ::munmap(const_cast<char *>(view), std::size_t(viewSize));
            view = nullptr;
        }
    }
    void close()
    {
        unmap();
        if (isOpen()) {
            ::close(descriptor);
            descriptor = -1;
        }
    }
#endif
    ~Handle()
    {
        close();
    }
};

namespace {

#ifdef Q_OS_WIN
const wchar_t *nativePath(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}
#endif

// The writer's own temporary names for target: its name, a dot, six
// lower-case hexadecimal digits and ".part".
bool isTemporaryNameOf(const QString &name, const QString &targetName)
{
    const qsizetype digits = targetName.size() + 1;
    if (name.size() != digits + 6 + 5 || !name.startsWith(targetName) || name[digits - 1] != QLatin1Char('.')
        || !name.endsWith(QLatin1String(".part"))) {
        return false;
    }
    for (qsizetype at = digits; at < digits + 6; ++at) {
        const char16_t digit = name[at].unicode();
        if (!((digit >= u'0' && digit <= u'9') || (digit >= u'a' && digit <= u'f'))) {
            return false;
        }
    }
    return true;
}

#ifdef Q_OS_LINUX
// Makes a rename in folder durable; a file system that cannot flush a folder
// leaves the rename as durable as it makes it.
void syncFolder(const QString &folder)
{
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}
#endif

} // namespace

PackageWriter::PackageWriter()
    : m_file(std::make_unique<Handle>())
{}

PackageWriter::~PackageWriter()
{
    release();
}

Result PackageWriter::fail(const QString &reason)
{
    if (m_error.isEmpty()) {
        m_error = reason;
    }
    abandon();
    // However the writer failed, a cancel that came first is what ended it.
    return m_cancelled ? Result::cancelled() : Result(Result::Kind::Write, m_error);
}

Result PackageWriter::failWithSystemError()
{
#ifdef Q_OS_WIN
    return fail(QString::fromStdString(win::systemMessage(GetLastError())));
#else
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
#endif
}

Result PackageWriter::open(const QString &target)
{
    abandon();
    m_error.clear();
    m_cancelled = false;
    m_written = 0;
    m_flushedUpTo = 0;
    m_leftoversRemoved = false;
    m_target = QDir::toNativeSeparators(target);

    const QFileInfo info(target);
    if (info.isDir() && !info.isSymLink()) {
        return fail(reasonText(Reason::IsAFolder).arg(info.fileName()));
    }
    // The temporary name is new each time, so that no other file of that
    // name is ever opened or truncated.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_temporary = m_target
                      + QStringLiteral(".%1.part")
                            .arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
#ifdef Q_OS_WIN
        // Others may delete it: the end of the process removes it that way
        // while this handle is still open. Another process's removal of
        // leftovers opens a file for itself alone, which this handle prevents.
        m_file->handle
            = CreateFileW(nativePath(m_temporary), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file->isOpen()) {
            m_listed = listTemporaryFile(m_temporary);
            return {};
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            m_temporary.clear();
            return failWithSystemError();
        }
#else
        const QByteArray path = QFile::encodeName(m_temporary);
        m_file->descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_file->isOpen()) {
            // The lock marks the file as at work for another process's removal
            // of leftovers. One that took the file in the moment before the
            // lock holds it or has already removed it: another name is tried.
            // (Where locks are not supported, nothing is removed as a leftover.)
            struct stat created
            {};
            const bool taken = ::flock(m_file->descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            if (taken || (::fstat(m_file->descriptor, &created) == 0 && created.st_nlink == 0)) {
                m_file->close();
                continue;
            }
            m_listed = listTemporaryFile(m_temporary);
            // A replaced file keeps its mode; a new one has what the umask left.
            struct stat existing
            {};
            if (::lstat(QFile::encodeName(m_target).constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
                if (::fchmod(m_file->descriptor, existing.st_mode & 07777) != 0) {
                    return failWithSystemError();
                }
            }
            return {};
        }
        if (errno != EEXIST) {
            m_temporary.clear();
            return failWithSystemError();
        }
#endif
    }
    m_temporary.clear();
    return fail(reasonText(Reason::NoTemporaryName));
}

Result PackageWriter::write(const char *data, qint64 size)
{
    if (!m_file->isOpen()) {
        return fail(reasonText(Reason::FileNotOpen));
    }
    if (m_cancelled) {
        return fail(QStringLiteral("cancelled"));
    }
    // Before the first byte, so that the space they take is free for this one.
    removeLeftovers();
    qint64 done = 0;
    while (done < size) {
#ifdef Q_OS_WIN
        const DWORD piece = DWORD(std::min<qint64>(size - done, qint64(1) << 30));
        DWORD now = 0;
        if (!WriteFile(m_file->handle, data + done, piece, &now, nullptr)) {
            return failWithSystemError();
        }
#else
        const ssize_t now = ::write(m_file->descriptor, data + done, std::size_t(size - done));
        if (now < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failWithSystemError();
        }
#endif
        if (now == 0) {
            return fail(reasonText(Reason::DiskFull));
        }
        done += qint64(now);
    }
    m_written += size;
#ifdef Q_OS_LINUX
    if (m_written - m_flushedUpTo >= writebackStep) {
        // Starts the writeback without waiting for it; a failure here is
        // not an error, since the flush in commit() reports every one.
        ::sync_file_range(m_file->descriptor, m_flushedUpTo, m_written - m_flushedUpTo, SYNC_FILE_RANGE_WRITE);
        m_flushedUpTo = m_written;
    }
#endif
    return {};
}

Result PackageWriter::startOver()
{
    if (!m_file->isOpen()) {
        return fail(reasonText(Reason::FileNotOpen));
    }
    // A mapped view would keep the file from shrinking on Windows.
    m_file->unmap();
#ifdef Q_OS_WIN
    if (!SetFilePointerEx(m_file->handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file->handle)) {
        return failWithSystemError();
    }
#else
    if (::ftruncate(m_file->descriptor, 0) != 0 || ::lseek(m_file->descriptor, 0, SEEK_SET) != 0) {
        return failWithSystemError();
    }
#endif
    m_written = 0;
    m_flushedUpTo = 0;
    return {};
}

namespace {

// Reads size bytes at offset of the file that handle has open, in as many
// reads as it takes; false when they cannot all be read.
template<typename Handle>
bool readFully(const Handle &file, qint64 offset, char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
#ifdef Q_OS_WIN
        OVERLAPPED at{};
        at.Offset = DWORD(quint64(offset + done) & 0xffffffffu);
        at.OffsetHigh = DWORD(quint64(offset + done) >> 32);
        DWORD now = 0;
        if (!ReadFile(file.handle, data + done, DWORD(std::min<qint64>(size - done, qint64(1) << 30)), &now, &at)
            || now == 0) {
            return false;
        }
#else
        const ssize_t now = ::pread(file.descriptor, data + done, std::size_t(size - done), off_t(offset + done));
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now <= 0) {
            return false;
        }
#endif
        done += qint64(now);
    }
    return true;
}

} // namespace

bool PackageWriter::readAt(qint64 offset, char *data, qint64 size)
{
    if (!m_file->isOpen() || offset < 0 || offset + size > m_written) {
        return false;
    }
    return readFully(*m_file, offset, data, size);
}

PackageWriter::Reader::Reader()
    : m_file(std::make_unique<Handle>())
{}

PackageWriter::Reader::~Reader() = default;

bool PackageWriter::Reader::readAt(qint64 offset, char *data, qint64 size)
{
    return m_file->isOpen() && offset >= 0 && readFully(*m_file, offset, data, size);
}

std::unique_ptr<PackageWriter::Reader> PackageWriter::openReader() const
{
    if (m_temporary.isEmpty()) {
        return nullptr;
    }
    auto reader = std::unique_ptr<Reader>(new Reader);
#ifdef Q_OS_WIN
    // The writer's own handle lets others read; this one must let it write.
    reader->m_file->handle
        = CreateFileW(nativePath(m_temporary), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    reader->m_file->descriptor = ::open(QFile::encodeName(m_temporary).constData(), O_RDONLY | O_CLOEXEC);
#endif
    if (!reader->m_file->isOpen()) {
        return nullptr;
    }
    return reader;
}

QByteArrayView PackageWriter::mapWritten()
{
    if (!m_file->isOpen()) {
        return {};
    }
    if (m_file->view && m_file->viewSize == m_written) {
        return QByteArrayView(m_file->view, m_written);
    }
    m_file->unmap();
    if (m_written == 0) {
        return QByteArrayView("", 0);
    }
#ifdef Q_OS_WIN
    HANDLE mapping = CreateFileMappingW(m_file->handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
        return {};
    }
    // The view keeps the mapping alive; the handle of the mapping can go.
    m_file->view = static_cast<const char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE_T(m_written)));
    CloseHandle(mapping);
#else
    void *view = ::mmap(nullptr, std::size_t(m_written), PROT_READ, MAP_SHARED, m_file->descriptor, 0);
    m_file->view = view == MAP_FAILED ? nullptr : static_cast<const char *>(view);
#endif
    if (!m_file->view) {
        return {};
    }
    m_file->viewSize = m_written;
    return QByteArrayView(m_file->view, m_written);
}

qint64 PackageWriter::size() const
{
    return m_written;
}

Result PackageWriter::flush()
{
    if (!m_file->isOpen()) {
        return fail(reasonText(Reason::FileNotOpen));
    }
#ifdef Q_OS_WIN
    if (!FlushFileBuffers(m_file->handle)) {
        return failWithSystemError();
    }
#else
    if (::fsync(m_file->descriptor) != 0) {
        return failWithSystemError();
    }
#endif
    return {};
}

Result PackageWriter::commit()
{
    // The new content must be on the disk before it takes the old one's name.
    if (const Result flushed = flush(); !flushed) {
        return flushed;
    }
    if (m_cancelled) {
        return fail(QStringLiteral("cancelled"));
    }
    m_file->close();
#ifdef Q_OS_WIN
    // Write-through: the move is on the disk when it returns.
    if (!MoveFileExW(nativePath(m_temporary), nativePath(m_target),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failWithSystemError();
    }
#else
    const QByteArray target = QFile::encodeName(m_target);
#ifdef Q_OS_LINUX
    // A rename over the last name of a file frees the file inside the rename:
    // its cached pages and, on a disk mounted with discard, its blocks (0.1 to
    // 0.4 s for 1 GiB). Held by a descriptor of its own, the replaced file
    // outlives the rename, and release() frees it. O_PATH opens nothing: no
    // device is touched and no permission to read is needed.
    const int replaced = ::open(target.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#endif
    if (std::rename(QFile::encodeName(m_temporary).constData(), target.constData()) != 0) {
        const Result failed = failWithSystemError();
#ifdef Q_OS_LINUX
        if (replaced >= 0) {
            ::close(replaced);
        }
#endif
        return failed;
    }
#ifdef Q_OS_LINUX
    if (replaced >= 0) {
        m_replaced.push_back(replaced);
    }
    syncFolder(QFileInfo(m_target).absolutePath());
#endif
#endif
    unlistTemporaryFile(std::exchange(m_listed, -1));
    m_temporary.clear();
    return {};
}

void PackageWriter::abandon()
{
    m_file->close();
    if (!m_temporary.isEmpty()) {
#ifdef Q_OS_WIN
        DeleteFileW(nativePath(m_temporary));
#else
        ::unlink(QFile::encodeName(m_temporary).constData());
#endif
        unlistTemporaryFile(std::exchange(m_listed, -1));
        m_temporary.clear();
    }
}

void PackageWriter::release()
{
    abandon();
    if (!m_target.isEmpty()) {
        removeLeftovers();
    }
#ifdef Q_OS_LINUX
    for (const int descriptor : m_replaced) {
        ::close(descriptor);
    }
    m_replaced.clear();
#endif
}

void PackageWriter::removeLeftovers()
{
    if (m_leftoversRemoved) {
        return;
    }
    m_leftoversRemoved = true;
    const QFileInfo target(m_target);
    const QString targetName = target.fileName();
    const QString ownName = QFileInfo(m_temporary).fileName();
#ifdef Q_OS_WIN
    const QString folder = QDir::toNativeSeparators(target.absolutePath() + QLatin1Char('/'));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(nativePath(folder + targetName + QStringLiteral(".??????.part")), FindExInfoBasic,
                                     &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const QString name = QString::fromWCharArray(found.cFileName);
        if (!isTemporaryNameOf(name, targetName) || name == ownName
            || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            continue;
        }
        // Opened for this handle alone, which fails while a writer still has
        // the file open; deleted as the handle closes.
        HANDLE file = CreateFileW(nativePath(folder + name), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
#else
    DIR *folder = ::opendir(QFile::encodeName(target.absolutePath()).constData());
    if (!folder) {
        return;
    }
    const int at = ::dirfd(folder);
    while (const dirent *entry = ::readdir(folder)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (!isTemporaryNameOf(name, targetName) || name == ownName) {
            continue;
        }
        // Only a plain file, never what a link points at, and only when no
        // writer holds its lock; the name must still be that file's when it
        // is removed.
        struct stat named
        {};
        if (::fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) {
            continue;
        }
        const int file = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0) {
            continue;
        }
        struct stat opened
        {};
        if (::fstat(file, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino
            && ::flock(file, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(at, entry->d_name, 0);
        }
        ::close(file);
    }
    ::closedir(folder);
#endif
}

void PackageWriter::cancel()
{
    m_cancelled = true;
}

} // namespace vantrel
