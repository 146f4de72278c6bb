/*
 * Wraps Windows file and process calls for tests that start helper programs and read back what
 * they found. A test passes a report path to runAndWait, the helper picks it up through
 * commandLineArguments and saves its findings with writeReport, and the test parses them with
 * readReport. Most failures are thrown as std::runtime_error with the system's message, while the
 * removal functions ignore theirs so that cleanup can run whether or not anything is there.
 */
#include "files.h"

#include "platform/windows/program_folder.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <shellapi.h>

#include <stdexcept>
#include <thread>

namespace vantrel::test {

namespace {

[[noreturn]] void throwLastError(const std::string &what, const std::wstring &path)
{
    // Read first, because the calls that build the message may change the thread's last error.
    const DWORD error = GetLastError();
    throw std::runtime_error(what + " \"" + win::toUtf8(path) + "\": " + win::systemMessage(error));
}

// Nothing is escaped, so the argument must hold no quote and must not end in a backslash, which
// would escape the closing quote.
std::wstring quoted(const std::wstring &argument)
{
    return L'"' + argument + L'"';
}

} // namespace

std::wstring ownFilePath()
{
    return win::programFilePath();
}

std::wstring ownFolder()
{
    return win::folderOfFile(ownFilePath());
}

std::wstring tempFolder()
{
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring path(buffer, length);
    // The system's answer ends in a backslash, and callers add their own before a file name.
    if (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

// True for folders as well as files.
bool fileExists(const std::wstring &path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes one level, so the parent must exist; a folder already there is accepted.
void createFolder(const std::wstring &path)
{
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throwLastError("Cannot create folder", path);
    }
}

void copyFile(const std::wstring &from, const std::wstring &to)
{
    // FALSE lets the copy replace an existing file.
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        throwLastError("Cannot copy to", to);
    }
}

void removeFile(const std::wstring &path)
{
    DeleteFileW(path.c_str());
}

void removeTree(const std::wstring &path)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            // Following these two entries would recurse into the same folder again or climb out to
            // its parent.
            if (name == L"." || name == L"..") {
                continue;
            }
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                removeTree(path + L'\\' + name);
            } else {
                DeleteFileW((path + L'\\' + name).c_str());
            }
        } while (FindNextFileW(search, &entry));
        // The search handle must be closed first, since an open one can keep the folder from being
        // removed.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

void writeReport(const std::wstring &path, const std::map<std::wstring, std::wstring> &values)
{
    std::wstring text;
    for (const auto &[key, value] : values) {
        text += key + L'=' + value + L'\n';
    }
    // Written under another name and then renamed, so that a reader polling
    // for the report never sees half of it.
    const std::wstring partial = path + L".partial";
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throwLastError("Cannot write", partial);
    }
    DWORD written = 0;
    // The size is in bytes: five characters of two bytes make 10.
    const DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    const bool ok = WriteFile(file, text.data(), size, &written, nullptr) && written == size;
    CloseHandle(file);
    // The rename is tried just when the whole text was written, and it replaces an older report.
    if (!ok || !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throwLastError("Cannot write", path);
    }
}

std::map<std::wstring, std::wstring> readReport(const std::wstring &path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throwLastError("Cannot read", path);
    }
    const DWORD size = GetFileSize(file, nullptr);
    std::wstring text(size / sizeof(wchar_t), L'\0');
    DWORD read = 0;
    const bool ok = ReadFile(file, text.data(), size, &read, nullptr) && read == size;
    CloseHandle(file);
    if (!ok) {
        throwLastError("Cannot read", path);
    }
    std::map<std::wstring, std::wstring> values;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        const std::wstring line = text.substr(start, end - start);
        // The first equals sign splits the line, so "a=b=c" gives key "a" and value "b=c". Lines
        // without one are skipped, and a repeated key keeps its last value.
        const std::size_t equals = line.find(L'=');
        if (equals != std::wstring::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return values;
}

bool waitForFile(const std::wstring &path, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file is looked for before the clock, so even a zero timeout checks once.
    while (!fileExists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

unsigned long runAndWait(const std::wstring &program, const std::vector<std::wstring> &arguments,
                         std::chrono::milliseconds timeout)
{
    // The program name comes first by convention, and commandLineArguments in the child skips it.
    std::wstring commandLine = quoted(program);
    for (const std::wstring &argument : arguments) {
        commandLine += L' ' + quoted(argument);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        throwLastError("Cannot run", program);
    }
    CloseHandle(process.hThread);
    const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count()));
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (waited != WAIT_OBJECT_0) {
        // A program that overran is ended before the throw, so it does not linger and hold its
        // files.
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    if (waited != WAIT_OBJECT_0) {
        throw std::runtime_error("\"" + win::toUtf8(program) + "\" did not end in time");
    }
    return status;
}

std::vector<std::wstring> commandLineArguments()
{
    int count = 0;
    // The array and its strings are one block, copied into the result before LocalFree releases
    // it.
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> result;
    for (int index = 1; index < count; ++index) {
        result.emplace_back(arguments[index]);
    }
    LocalFree(arguments);
    return result;
}

} // namespace vantrel::test
