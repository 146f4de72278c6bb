/*
 * Wraps the Win32 file calls so that a failure comes back as an error number, read from
 * GetLastError() before another call can replace it. A handle goes from one of the opening
 * functions through the reading, writing and mapping functions to closeFile(), and the caller owns
 * it in between. Writing goes on from the handle's own position, while reading names its offset.
 * The functions at the end work on paths and leave no handle with the caller.
 */
#include "platform/windows/file_api.h"

#include <windows.h>

#include <algorithm>

namespace vantrel::win {

namespace {

std::uint32_t lastError()
{
    return GetLastError();
}

// The most one ReadFile or WriteFile call moves.
constexpr std::uint64_t pieceBytes = std::uint64_t(1) << 30;

} // namespace

// CREATE_NEW checks for the name and takes it in one step, so two programs cannot both succeed
// with the same path. On failure file is INVALID_HANDLE_VALUE, which closeFile() ignores.
std::uint32_t createNewFile(const wchar_t *path, Handle &file)
{
    file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? lastError() : 0;
}

std::uint32_t openToRead(const wchar_t *path, Handle &file)
{
    // The writer's own handle lets others read; this one must let it write.
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? lastError() : 0;
}

// A return of 0 means that kind is known, not that a file is open: a missing name or a folder is
// an answer here, not an error.
std::uint32_t openPlainFile(const wchar_t *path, Handle &file, FileKind &kind)
{
    file = INVALID_HANDLE_VALUE;
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // A missing parent folder gives the second code and counts as a missing file too.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            kind = FileKind::Missing;
            return 0;
        }
        kind = FileKind::Other;
        return error;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        kind = FileKind::Folder;
        return 0;
    }
    // Without FILE_FLAG_BACKUP_SEMANTICS no folder opens, whatever took the
    // name since; what did open must be a file on a disk, not a device.
    file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The file can vanish between the attribute query and the opening, so it may still turn
        // out to be missing here.
        kind = error == ERROR_FILE_NOT_FOUND ? FileKind::Missing : FileKind::Other;
        return kind == FileKind::Missing ? 0 : error;
    }
    // Zeroed because the test below may stop before the attributes are filled in: a device then
    // has no folder bit and reads as Other.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information)
        || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::Other;
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        return 0;
    }
    kind = FileKind::Plain;
    return 0;
}

std::uint32_t writeAll(Handle file, const char *data, std::uint64_t size)
{
    std::uint64_t done = 0;
    while (done < size) {
        // The cap keeps the count within a DWORD: 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB.
        // A piece that is only partly written is continued from where it stopped.
        const DWORD piece = DWORD(std::min(size - done, pieceBytes));
        DWORD now = 0;
        if (!WriteFile(file, data + done, piece, &now, nullptr)) {
            return lastError();
        }
        // A success that moved nothing would otherwise repeat this loop forever.
        if (now == 0) {
            return ERROR_HANDLE_DISK_FULL;
        }
        done += now;
    }
    return 0;
}

std::uint32_t readUpTo(Handle file, std::uint64_t offset, char *data, std::uint64_t size, std::uint64_t &read)
{
    read = 0;
    while (read < size) {
        OVERLAPPED at{};
        // The 64-bit position is split in two halves: 5 GiB, 0x140000000, gives OffsetHigh 1 and
        // Offset 0x40000000. On these synchronous handles the read also moves the file's position,
        // so a writeAll() on the same handle would go on from where the read ended.
        at.Offset = DWORD((offset + read) & 0xffffffffu);
        at.OffsetHigh = DWORD((offset + read) >> 32);
        DWORD now = 0;
        if (!ReadFile(file, data + read, DWORD(std::min(size - read, pieceBytes)), &now, &at)) {
            const DWORD error = GetLastError();
            // Reading at or past the end with an explicit offset fails with this code. It counts
            // as success, and read tells the caller how far the data goes.
            return error == ERROR_HANDLE_EOF ? 0 : error;
        }
        if (now == 0) {
            return 0;
        }
        read += now;
    }
    return 0;
}

std::uint32_t readAt(Handle file, std::uint64_t offset, char *data, std::uint64_t size)
{
    std::uint64_t read = 0;
    if (const std::uint32_t error = readUpTo(file, offset, data, size, read); error != 0) {
        return error;
    }
    // A short read becomes an error here, although data already holds the bytes that were there.
    return read == size ? 0 : ERROR_HANDLE_EOF;
}

std::uint32_t fileSize(Handle file, std::uint64_t &size)
{
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file, &length)) {
        return lastError();
    }
    size = std::uint64_t(length.QuadPart);
    return 0;
}

std::uint32_t truncate(Handle file)
{
    // SetEndOfFile cuts at the current position, so the move to the start has to come first.
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        return lastError();
    }
    return 0;
}

std::uint32_t flush(Handle file)
{
    // FlushFileBuffers needs a handle with write access, such as createNewFile() gives; one from
    // openToRead() fails here.
    return FlushFileBuffers(file) ? 0 : lastError();
}

std::uint32_t mapReadOnly(Handle file, std::uint64_t size, const char *&view)
{
    view = nullptr;
    // The two zero sizes give the mapping the file's present length. An empty file cannot be
    // mapped and fails here, and a view larger than the file fails below.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
        return lastError();
    }
    view = static_cast<const char *>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, SIZE_T(size)));
    // Read before CloseHandle, which could replace the thread's last error.
    const DWORD error = view ? 0 : GetLastError();
    CloseHandle(mapping);
    return error;
}

void unmap(const char *view)
{
    if (view) {
        UnmapViewOfFile(view);
    }
}

void closeFile(Handle file)
{
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

// Both paths must be on the same volume: without MOVEFILE_COPY_ALLOWED the call fails rather than
// copying the file.
std::uint32_t replaceFile(const wchar_t *from, const wchar_t *to)
{
    // Write-through: the move is on the disk when it returns.
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : lastError();
}

bool removeFile(const wchar_t *path)
{
    return DeleteFileW(path) != 0;
}

void removeUnusedFiles(const std::wstring &folder, const std::function<bool(const std::wstring &name)> &isLeftover)
{
    std::wstring prefix = folder;
    // "C:\data" gets a backslash, "C:\" keeps the one it has.
    if (!prefix.empty() && prefix.back() != L'\\' && prefix.back() != L'/') {
        prefix += L'\\';
    }
    WIN32_FIND_DATAW found;
    HANDLE search
        = FindFirstFileExW((prefix + L'*').c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        // The attributes are tested first, so isLeftover sees no folder or link. The continue
        // still evaluates the loop's condition, which moves the search on to the next entry.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) || !isLeftover(name)) {
            continue;
        }
        // Opened for this handle alone, which fails while a writer still has
        // the file open; deleted as the handle closes.
        HANDLE file = CreateFileW((prefix + name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // A file that cannot be opened is passed over without a report and stays in the folder.
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace vantrel::win
