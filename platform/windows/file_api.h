#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The Windows file calls that the package writer and the kept files need,
// on plain handles and UTF-16 paths. Each call that can fail returns 0 or
// the GetLastError() code of the failure.

namespace vantrel::win {

using Handle = void *;
// What CreateFileW returns for no file: INVALID_HANDLE_VALUE.
inline Handle noFile()
{
    return reinterpret_cast<Handle>(std::intptr_t(-1));
}

// Creates path, which must not exist, for reading and writing. Others may
// read the file and delete it (the end of the process deletes it while the
// handle is still open), but not write it, nor open it for themselves alone,
// which keeps removeUnusedFiles() off it. ERROR_FILE_EXISTS or
// ERROR_ALREADY_EXISTS when the name is taken.
std::uint32_t createNewFile(const wchar_t *path, Handle &file);
// Opens path for reading beside the handle that writes it.
std::uint32_t openToRead(const wchar_t *path, Handle &file);

enum class FileKind { Missing, Plain, Folder, Other };
// Opens path for reading when it is a plain file on a disk; kind says what
// is there. file is open only when kind is Plain and the call returns 0.
std::uint32_t openPlainFile(const wchar_t *path, Handle &file, FileKind &kind);

// Writes all size bytes at the file's position; ERROR_HANDLE_DISK_FULL when
// the system takes none.
std::uint32_t writeAll(Handle file, const char *data, std::uint64_t size);
// Reads size bytes at offset; ERROR_HANDLE_EOF when the file ends first.
std::uint32_t readAt(Handle file, std::uint64_t offset, char *data, std::uint64_t size);
// Reads from offset until size bytes or the file's end; read says how many.
std::uint32_t readUpTo(Handle file, std::uint64_t offset, char *data, std::uint64_t size, std::uint64_t &read);
// The file's length in bytes.
std::uint32_t fileSize(Handle file, std::uint64_t &size);
// Cuts the file to no bytes and moves its position to the start.
std::uint32_t truncate(Handle file);
std::uint32_t flush(Handle file);
// Maps the file's first size bytes read-only; the view outlives the
// mapping object, which is closed at once.
std::uint32_t mapReadOnly(Handle file, std::uint64_t size, const char *&view);
void unmap(const char *view);
void closeFile(Handle file);

// Moves from over to, replacing a file there (a symbolic link is replaced,
// not followed), and returns once the move is on the disk.
std::uint32_t replaceFile(const wchar_t *from, const wchar_t *to);
bool removeFile(const wchar_t *path);

// Deletes each plain file of folder whose name isLeftover takes and that no
// handle holds open: never a folder, nor a link or what it points at.
void removeUnusedFiles(const std::wstring &folder, const std::function<bool(const std::wstring &name)> &isLeftover);

} // namespace vantrel::win
