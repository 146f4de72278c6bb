/*
 * Asks Windows for the running executable's path and cuts it down to the folder part. The path is
 * read into a buffer that doubles until the whole text fits, and the text is then cut at its last
 * backslash.
 */
#include "platform/windows/program_folder.h"

#include "platform/windows/text.h"

#include <windows.h>

#include <stdexcept>

namespace vantrel::win {

std::wstring programFolder()
{
    return folderOfFile(programFilePath());
}

std::wstring folderOfFile(std::wstring_view filePath)
{
    const std::size_t lastSeparator = filePath.rfind(L'\\');
    if (lastSeparator == std::wstring_view::npos) {
        return {};
    }
    const std::wstring_view folder = filePath.substr(0, lastSeparator);
    // A bare "Z:" means the current folder of that drive rather than its root, so the backslash is
    // put back.
    if (!folder.empty() && folder.back() == L':') {
        return std::wstring(filePath.substr(0, lastSeparator + 1));
    }
    return std::wstring(folder);
}

std::wstring programFilePath(std::size_t initialCapacity)
{
    // Paths can be up to 32767 characters long; GetModuleFileNameW says a
    // buffer was too small only by filling it completely.
    constexpr std::size_t longestPath = 32768;
    std::wstring buffer(initialCapacity > 0 ? initialCapacity : 1, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            const DWORD error = GetLastError();
            throw std::runtime_error("Cannot read the program's path: " + systemMessage(error));
        }
        // A length that fits leaves out the terminating null, so a path of exactly 260 characters
        // fills a 260-character buffer, fails this test and is read again at 520.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        if (buffer.size() >= longestPath) {
            throw std::runtime_error("Cannot read the program's path: it is longer than " + std::to_string(longestPath)
                                     + " characters");
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace vantrel::win
