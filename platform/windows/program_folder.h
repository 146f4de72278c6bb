#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::win {

// The folder that holds the running program's file, without a trailing
// backslash except at the root of a drive ("Z:\"). Throws std::runtime_error
// when the system cannot tell the program's path.
std::wstring programFolder();

// The folder part of a file path: everything before the last backslash,
// keeping that backslash when what is left is a drive ("C:" gives "C:\",
// also behind a "\\?\" prefix). A path without a backslash has no folder.
std::wstring folderOfFile(std::wstring_view filePath);

// The full path of the running program's file, read into a buffer that
// starts at initialCapacity characters and grows until the path fits.
std::wstring programFilePath(std::size_t initialCapacity = 260);

} // namespace vantrel::win
