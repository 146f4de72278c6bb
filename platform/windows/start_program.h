#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantrel::win {

// A program that the system could not start. The message, in UTF-8, names
// the path and the system's reason.
class StartFailure : public std::runtime_error
{
public:
    StartFailure(const std::string &message, std::uint32_t errorCode)
        : std::runtime_error(message)
        , m_errorCode(errorCode)
    {}

    // The GetLastError() code of the failed start.
    std::uint32_t errorCode() const { return m_errorCode; }

private:
    std::uint32_t m_errorCode;
};

// Starts the program at fullPath without arguments, in its own folder, with
// its window minimized and active, and returns without waiting for it.
void startMinimized(const std::wstring &fullPath);

} // namespace vantrel::win
