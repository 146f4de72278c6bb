#include "platform/windows/text.h"

#include <windows.h>

#include <climits>
#include <memory>

namespace vantrel::win {

std::string toUtf8(std::wstring_view text)
{
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // Given an explicit length, the call counts no terminating null, so needed is exactly the size
    // of the string.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::string systemMessage(std::uint32_t errorCode)
{
    wchar_t *buffer = nullptr;
    const DWORD length
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, errorCode, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(buffer, &LocalFree);
    std::wstring_view text(buffer, length);
    // FormatMessage ends its text with a full stop and a line break; the
    // program's sentences around the reason bring their own.
    while (!text.empty()
           && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return "error " + std::to_string(errorCode);
    }
    return toUtf8(text);
}

} // namespace vantrel::win
