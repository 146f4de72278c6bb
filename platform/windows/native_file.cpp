/*
 * Carries out NativeFile, FixedPath and the path functions by converting Qt's types and passing
 * the work to the win functions. Paths become UTF-16 with backslashes, and error numbers become a
 * Result with the system's message. A NativeFile keeps its handle as an integer in m_handle: the
 * opening methods first close what was open and store the new handle only on success, so a failed
 * opening leaves the object closed. The methods that read, write or map then work on that stored
 * handle.
 */
#include "platform/native_file.h"

#include "platform/reasons.h"
#include "platform/windows/file_api.h"
#include "platform/windows/text.h"

#include <QDir>

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

// The file calls of platform/native_file.h over the plain Windows API code of
// file_api.cpp.

namespace vantrel {

namespace {

// Returns a temporary string: the callers' c_str() pointer is valid only until the end of the full
// expression, which covers the call it is passed to.
std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

Result systemFailure(std::uint32_t error)
{
    // The kind is Write for reading and opening failures too, so a caller cannot tell them apart
    // by kind.
    return Result(Result::Kind::Write, QString::fromStdString(win::systemMessage(error)));
}

win::Handle handleOf(std::intptr_t handle)
{
    return reinterpret_cast<win::Handle>(handle);
}

std::intptr_t fromHandle(win::Handle handle)
{
    return reinterpret_cast<std::intptr_t>(handle);
}

} // namespace

ResultWith<bool> NativeFile::createNew(const QString &path)
{
    close();
    win::Handle file = nullptr;
    const std::uint32_t error = win::createNewFile(nativePath(path).c_str(), file);
    // A taken name is an answer, false, rather than a failure, so the caller can tell it from a
    // folder that cannot be written.
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        return false;
    }
    if (error != 0) {
        return systemFailure(error);
    }
    m_handle = fromHandle(file);
    return true;
}

Result NativeFile::openToRead(const QString &path)
{
    close();
    win::Handle file = nullptr;
    if (const std::uint32_t error = win::openToRead(nativePath(path).c_str(), file); error != 0) {
        return systemFailure(error);
    }
    m_handle = fromHandle(file);
    return {};
}

// Gives true with the file open, false when nothing is there, and a failure for a folder, a device
// or a system error.
ResultWith<bool> NativeFile::openPlainFile(const QString &path)
{
    close();
    win::Handle file = nullptr;
    win::FileKind kind = win::FileKind::Missing;
    if (const std::uint32_t error = win::openPlainFile(nativePath(path).c_str(), file, kind); error != 0) {
        return systemFailure(error);
    }
    // Leaving early leaks no handle, since win::openPlainFile() hands one over only for Plain.
    switch (kind) {
    case win::FileKind::Missing:
        return false;
    case win::FileKind::Folder:
        return failure(Reason::IsAFolder);
    case win::FileKind::Other:
        return failure(Reason::NotAPlainFile);
    case win::FileKind::Plain:
        break;
    }
    m_handle = fromHandle(file);
    return true;
}

Result NativeFile::takeModeOf(const QString &)
{
    // Windows has no permission bits: a new file takes its folder's rights.
    return {};
}

Result NativeFile::write(const char *data, qint64 size)
{
    // size must not be negative: as an unsigned number -1 would become 2^64 - 1, and the loop
    // would read far past data.
    if (const std::uint32_t error = win::writeAll(handleOf(m_handle), data, std::uint64_t(size)); error != 0) {
        return systemFailure(error);
    }
    return {};
}

Result NativeFile::readAt(qint64 offset, char *data, qint64 size) const
{
    // Fails when the file ends before size bytes, unlike readStart(), which accepts a shorter
    // file.
    if (const std::uint32_t error = win::readAt(handleOf(m_handle), std::uint64_t(offset), data, std::uint64_t(size));
        error != 0) {
        return systemFailure(error);
    }
    return {};
}

ResultWith<QByteArray> NativeFile::readStart(qint64 limit) const
{
    // The whole limit is allocated whatever the file's length, then cut to what was read: a limit
    // of 4096 on a file of 100 bytes returns 100. The cut also drops the bytes that were never
    // initialised.
    QByteArray bytes(limit, Qt::Uninitialized);
    std::uint64_t read = 0;
    if (const std::uint32_t error = win::readUpTo(handleOf(m_handle), 0, bytes.data(), std::uint64_t(limit), read);
        error != 0) {
        return systemFailure(error);
    }
    bytes.truncate(qsizetype(read));
    return bytes;
}

ResultWith<qint64> NativeFile::size() const
{
    std::uint64_t bytes = 0;
    if (const std::uint32_t error = win::fileSize(handleOf(m_handle), bytes); error != 0) {
        return systemFailure(error);
    }
    return qint64(bytes);
}

Result NativeFile::truncate()
{
    // A mapped view would keep the file from shrinking.
    unmap();
    if (const std::uint32_t error = win::truncate(handleOf(m_handle)); error != 0) {
        return systemFailure(error);
    }
    return {};
}

void NativeFile::startWriteback(qint64, qint64)
{
    // Windows writes back on its own; FlushFileBuffers waits for the rest.
}

Result NativeFile::flush()
{
    if (const std::uint32_t error = win::flush(handleOf(m_handle)); error != 0) {
        return systemFailure(error);
    }
    return {};
}

ResultWith<const char *> NativeFile::mapView(qint64 size) const
{
    const char *view = nullptr;
    // An empty file cannot be mapped, so it comes back as a failure rather than as a null view.
    if (const std::uint32_t error = win::mapReadOnly(handleOf(m_handle), std::uint64_t(size), view); error != 0) {
        return systemFailure(error);
    }
    return view;
}

// The size goes unused because Windows releases a view by its start address alone.
void NativeFile::unmapView(const char *view, qint64)
{
    win::unmap(view);
}

void NativeFile::close()
{
    // The view goes before the handle, as it would otherwise keep the file in use after the close.
    unmap();
    if (isOpen()) {
        win::closeFile(handleOf(m_handle));
        // Windows may give the same handle number to another file later, so the old one must not
        // stay here to be closed again.
        m_handle = closedHandle;
    }
}

ResultWith<NativeFile> replaceFile(const QString &from, const QString &to)
{
    // MoveFileExW frees the replaced file once its last handle is closed:
    // there is none to hold.
    if (const std::uint32_t error = win::replaceFile(nativePath(from).c_str(), nativePath(to).c_str()); error != 0) {
        return systemFailure(error);
    }
    return NativeFile();
}

bool removeFile(const QString &path)
{
    return win::removeFile(nativePath(path).c_str());
}

void removeUnusedFiles(const QString &folder, const std::function<bool(const QString &name)> &isLeftover)
{
    // The predicate is captured by reference, which holds because the search runs to its end
    // within this call.
    win::removeUnusedFiles(nativePath(folder), [&isLeftover](const std::wstring &name) {
        return isLeftover(QString::fromStdWString(name));
    });
}

// Converts the path ahead of time into the fixed buffer, so that removeFile() can use it without
// building a string.
bool FixedPath::assign(const QString &path)
{
    const QString native = QDir::toNativeSeparators(path);
    const std::size_t units = std::size_t(native.size());
    // The buffer must hold the terminator as well: 259 units need 260 * 2 = 520 bytes. A path that
    // does not fit leaves the earlier content unchanged.
    if ((units + 1) * sizeof(char16_t) > m_bytes.size()) {
        return false;
    }
    std::memcpy(m_bytes.data(), native.utf16(), units * sizeof(char16_t));
    // The copy above leaves the terminator out; without it DeleteFileW could read on into the rest
    // of a longer, earlier path.
    std::memset(m_bytes.data() + units * sizeof(char16_t), 0, sizeof(char16_t));
    return true;
}

// The buffer can be passed as it is, because wchar_t and char16_t are both 16 bits wide on
// Windows. Whether the deletion worked is not reported.
void FixedPath::removeFile() const
{
    // The writer's own handle lets others delete the file: it goes once the
    // process's handles are closed, as it ends.
    win::removeFile(reinterpret_cast<const wchar_t *>(m_bytes.data()));
}

// The function passed in is neither kept nor called, so cleanup on Windows cannot depend on it.
void runBeforeTerminationSignals(void (*)())
{
    // No such signals: the session's end reaches the program as
    // WM_ENDSESSION, which Qt passes on as aboutToQuit.
}

} // namespace vantrel
