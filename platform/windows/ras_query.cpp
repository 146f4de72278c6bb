#include "platform/windows/ras_query.h"

#include "platform/windows/text.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <utility>

namespace vantrel::win {

namespace {

// One connection record in the 412-byte form the service accepts from
// programs written for its 4.0 interface. The size field is all the call
// needs from us; nothing the service writes into the record is read. 412 is
// that record's 32-bit layout: a 64-bit service may answer it with its
// record-size error, which the caller treats like any failing query.
constexpr std::uint32_t recordSize = 412;

struct ConnectionRecord
{
    std::uint32_t size;
    std::array<std::byte, recordSize - sizeof(std::uint32_t)> rest;
};
static_assert(sizeof(ConnectionRecord) == recordSize);

using EnumConnectionsFunction = DWORD(WINAPI *)(void *connections, DWORD *bufferSize, DWORD *count);
static_assert(sizeof(DWORD) == sizeof(std::uint32_t));

} // namespace

RasConnectionQuery::RasConnectionQuery(std::wstring library, std::string function)
    : m_library(std::move(library))
    , m_function(std::move(function))
{}

RasQueryResult RasConnectionQuery::enumConnections()
{
    if (!m_entry) {
        bind();
    }
    ConnectionRecord record{};
    record.size = recordSize;
    DWORD bufferSize = recordSize;
    DWORD count = 0;
    const DWORD result = reinterpret_cast<EnumConnectionsFunction>(m_entry)(&record, &bufferSize, &count);
    return {result, count};
}

void RasConnectionQuery::bind()
{
    // The library stays loaded for the life of the process: the bound entry
    // point is kept, and the service keeps its own state between calls.
    // A bare library name is looked up in the system folder only, so that a
    // RasApi32.dll planted beside the program or in the working folder is
    // never loaded in its place.
    const bool bareName = m_library.find_first_of(L"\\/:") == std::wstring::npos;
    const HMODULE module = bareName ? LoadLibraryExW(m_library.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                                    : LoadLibraryW(m_library.c_str());
    if (!module) {
        const DWORD error = GetLastError();
        throw BindFailure("Cannot load " + toUtf8(m_library) + ": " + systemMessage(error));
    }
    const FARPROC address = GetProcAddress(module, m_function.c_str());
    if (!address) {
        const DWORD error = GetLastError();
        FreeLibrary(module);
        throw BindFailure("Cannot find " + m_function + " in " + toUtf8(m_library) + ": " + systemMessage(error));
    }
    m_entry = reinterpret_cast<Entry>(address);
}

RasQueryResult enumRasConnections()
{
    static RasConnectionQuery query(L"RasApi32.DLL", "RasEnumConnectionsA");
    return query.enumConnections();
}

} // namespace vantrel::win
