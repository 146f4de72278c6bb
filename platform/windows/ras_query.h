#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The Remote Access Service's list of active connections, asked through
// RasEnumConnectionsA, which is bound by name when it is first needed so
// that a machine without the service fails only when the check runs.

namespace vantrel::win {

// A library or function of the service that cannot be bound.
class BindFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct RasQueryResult
{
    std::uint32_t result;      // 0 for success
    std::uint32_t connections; // valid only when result is 0
};

// The query against one library and function. The entry point is bound at
// the first call of enumConnections() and kept from then on.
class RasConnectionQuery
{
public:
    RasConnectionQuery(std::wstring library, std::string function);

    // Calls the function with one zero-filled 412-byte record whose size
    // field holds 412, a buffer size of 412 and a count of 0, and returns the
    // call's result and the count it wrote. Throws BindFailure when the
    // library or the function cannot be bound; a later call tries again.
    RasQueryResult enumConnections();

    bool isBound() const { return m_entry != nullptr; }

private:
    // The bound entry point; its real type, with the system's calling
    // convention, is known only to the implementation.
    using Entry = void (*)();

    void bind();

    std::wstring m_library;
    std::string m_function;
    Entry m_entry = nullptr;
};

// The query against RasEnumConnectionsA in RasApi32.DLL, bound once for the
// whole process at its first call.
RasQueryResult enumRasConnections();

} // namespace vantrel::win
