#include "platform/native_file.h"

#include "platform/reasons.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

Result systemFailure()
{
    return Result(Result::Kind::Write, QString::fromLocal8Bit(std::strerror(errno)));
}

int descriptorOf(std::intptr_t handle)
{
    return int(handle);
}

#ifdef Q_OS_LINUX
// Makes a rename in folder durable; a file system that cannot flush a folder
// leaves the rename as durable as it makes it.
void syncFolder(const QByteArray &folder)
{
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}
#endif

// Reads from offset until size bytes or the file's end: how many it read.
ResultWith<qint64> readUpTo(int descriptor, qint64 offset, char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t now = ::pread(descriptor, data + done, std::size_t(size - done), off_t(offset + done));
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now < 0) {
            return systemFailure();
        }
        if (now == 0) {
            break;
        }
        done += qint64(now);
    }
    return done;
}

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        return QByteArrayLiteral(".");
    }
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

using Action = void (*)();
// The action of runBeforeTerminationSignals(); set before any handler is.
std::atomic<Action> terminationAction{nullptr};
static_assert(std::atomic<Action>::is_always_lock_free);

extern "C" void runThenEnd(int signal)
{
    if (const Action action = terminationAction.load()) {
        action();
    }
    // SA_RESETHAND has put the default action back: raised again, the signal
    // ends the process as it would have without this handler.
    ::raise(signal);
}

} // namespace

ResultWith<bool> NativeFile::createNew(const QString &path)
{
    close();
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        if (errno == EEXIST) {
            return false;
        }
        return systemFailure();
    }
    m_handle = descriptor;
    // The lock marks the file as at work for another process's removal of
    // leftovers. One that took the file in the moment before the lock holds
    // it or has already removed it: the name counts as taken. (Where locks
    // are not supported, nothing is removed as a leftover.)
    struct stat created
    {};
    const bool taken = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (taken || (::fstat(descriptor, &created) == 0 && created.st_nlink == 0)) {
        close();
        return false;
    }
    return true;
}

Result NativeFile::openToRead(const QString &path)
{
    close();
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return systemFailure();
    }
    m_handle = descriptor;
    return {};
}

ResultWith<bool> NativeFile::openPlainFile(const QString &path)
{
    close();
    const QByteArray name = QFile::encodeName(path);
    const auto refused = [](const struct stat &status) {
        return failure(S_ISDIR(status.st_mode) ? Reason::IsAFolder : Reason::NotAPlainFile);
    };
    // A pipe or a device is refused before it is opened; the check after the
    // open holds for what was opened, should the name have changed between.
    struct stat named
    {};
    if (::stat(name.constData(), &named) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        return systemFailure();
    }
    if (!S_ISREG(named.st_mode)) {
        return refused(named);
    }
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            return false;
        }
        return systemFailure();
    }
    m_handle = descriptor;
    struct stat opened
    {};
    if (::fstat(descriptor, &opened) != 0) {
        const Result failed = systemFailure();
        close();
        return failed;
    }
    if (!S_ISREG(opened.st_mode)) {
        close();
        return refused(opened);
    }
    return true;
}

Result NativeFile::takeModeOf(const QString &path)
{
    // A replaced file keeps its mode; a new one has what the umask left.
    struct stat existing
    {};
    if (::lstat(QFile::encodeName(path).constData(), &existing) != 0 || !S_ISREG(existing.st_mode)) {
        return {};
    }
    if (::fchmod(descriptorOf(m_handle), existing.st_mode & 07777) != 0) {
        return systemFailure();
    }
    return {};
}

Result NativeFile::write(const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t now = ::write(descriptorOf(m_handle), data + done, std::size_t(size - done));
        if (now < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemFailure();
        }
        if (now == 0) {
            return failure(Reason::DiskFull);
        }
        done += qint64(now);
    }
    return {};
}

Result NativeFile::readAt(qint64 offset, char *data, qint64 size) const
{
    const ResultWith<qint64> read = readUpTo(descriptorOf(m_handle), offset, data, size);
    if (!read) {
        return read;
    }
    if (*read < size) {
        return failure(Reason::FileEndsEarly);
    }
    return {};
}

ResultWith<QByteArray> NativeFile::readStart(qint64 limit) const
{
    QByteArray bytes(limit, Qt::Uninitialized);
    const ResultWith<qint64> read = readUpTo(descriptorOf(m_handle), 0, bytes.data(), limit);
    if (!read) {
        return read;
    }
    bytes.truncate(*read);
    return bytes;
}

ResultWith<qint64> NativeFile::size() const
{
    struct stat status
    {};
    if (::fstat(descriptorOf(m_handle), &status) != 0) {
        return systemFailure();
    }
    return qint64(status.st_size);
}

Result NativeFile::truncate()
{
    unmap();
    if (::ftruncate(descriptorOf(m_handle), 0) != 0 || ::lseek(descriptorOf(m_handle), 0, SEEK_SET) != 0) {
        return systemFailure();
    }
    return {};
}

void NativeFile::startWriteback(qint64 from, qint64 to)
{
#ifdef Q_OS_LINUX
    // A failure here is no error: the flush reports every one.
    ::sync_file_range(descriptorOf(m_handle), from, to - from, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(from);
    Q_UNUSED(to);
#endif
}

Result NativeFile::flush()
{
    if (::fsync(descriptorOf(m_handle)) != 0) {
        return systemFailure();
    }
    return {};
}

ResultWith<const char *> NativeFile::mapView(qint64 size) const
{
    void *view = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, descriptorOf(m_handle), 0);
    if (view == MAP_FAILED) {
        return systemFailure();
    }
    return static_cast<const char *>(view);
}

void NativeFile::unmapView(const char *view, qint64 size)
{
    ::munmap(const_cast<char *>(view), std::size_t(size));
}

void NativeFile::close()
{
    unmap();
    if (isOpen()) {
        ::close(descriptorOf(m_handle));
        m_handle = closedHandle;
    }
}

ResultWith<NativeFile> replaceFile(const QString &from, const QString &to)
{
    const QByteArray target = QFile::encodeName(to);
    NativeFile replaced;
#ifdef Q_OS_LINUX
    // A rename over the last name of a file frees the file inside the rename.
    // Held by a descriptor of its own, the replaced file outlives the rename.
    // O_PATH opens nothing: no device is touched and no permission to read
    // is needed.
    replaced.m_handle = ::open(target.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#endif
    if (std::rename(QFile::encodeName(from).constData(), target.constData()) != 0) {
        return systemFailure();
    }
#ifdef Q_OS_LINUX
    syncFolder(folderOf(target));
#endif
    return replaced;
}

bool removeFile(const QString &path)
{
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

void removeUnusedFiles(const QString &folder, const std::function<bool(const QString &name)> &isLeftover)
{
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing) {
        return;
    }
    const int at = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        if (!isLeftover(QFile::decodeName(entry->d_name))) {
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
    ::closedir(listing);
}

bool FixedPath::assign(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (std::size_t(native.size()) >= m_bytes.size()) {
        return false;
    }
    std::memcpy(m_bytes.data(), native.constData(), std::size_t(native.size()));
    m_bytes[std::size_t(native.size())] = 0;
    return true;
}

void FixedPath::removeFile() const
{
    ::unlink(m_bytes.data());
}

void runBeforeTerminationSignals(void (*action)())
{
    terminationAction.store(action);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current
        {};
        if (::sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO)
            || current.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction handler
        {};
        handler.sa_handler = runThenEnd;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &handler, nullptr);
    }
}

} // namespace vantrel
