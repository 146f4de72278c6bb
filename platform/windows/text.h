#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The UTF-8 that the program's messages are written in, from the UTF-16 of
// the Windows API, and the system's text for an error code.

namespace vantrel::win {

std::string toUtf8(std::wstring_view text);

// The system's message for a GetLastError() code in UTF-8, without the
// full stop and the line break that end it, so that it reads inside a
// sentence of the program's own; "error N" when the system has no text for it.
std::string systemMessage(std::uint32_t errorCode);

} // namespace vantrel::win
