// A stand-in for the system's RasApi32.dll that reports one active
// connection, for walking the program under Wine, whose own library reports
// none. The walk installs it in the prefix's system folder, the only place
// from which the program loads the library.

#include <windows.h>

#include <cstring>

namespace {

// The size of the one record the program passes.
constexpr DWORD recordBytes = 412;
// The service's answer to a buffer too small for the records.
constexpr DWORD bufferTooSmall = 603;

} // namespace

extern "C" __declspec(dllexport) DWORD WINAPI RasEnumConnectionsA(void *records, DWORD *bufferSize, DWORD *count)
{
    if (!records || !bufferSize || !count) {
        return ERROR_INVALID_PARAMETER;
    }
    if (*bufferSize < recordBytes) {
        *bufferSize = recordBytes;
        return bufferTooSmall;
    }
    auto *bytes = static_cast<unsigned char *>(records);
    std::memset(bytes + sizeof(DWORD), 0, recordBytes - sizeof(DWORD));
    *bufferSize = recordBytes;
    *count = 1;
    return 0;
}
