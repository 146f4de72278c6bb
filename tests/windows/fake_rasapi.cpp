/*
 * Keeps the scripted answer and the last call's details in file-level variables: a test sets the
 * answer with fakeRasAnswer, triggers the call, then reads the details with fakeRasLastCall.
 */
#include "fake_rasapi.h"

#include <windows.h>

#include <cstring>

namespace {

DWORD answerResult = 0;
DWORD answerCount = 0;
FakeRasCall lastCall{};

} // namespace

extern "C" __declspec(dllexport) DWORD WINAPI RasEnumConnectionsA(void *record, DWORD *bufferSize, DWORD *count)
{
    const auto *bytes = static_cast<const unsigned char *>(record);
    ++lastCall.calls;
    std::memcpy(&lastCall.recordSizeField, bytes, sizeof(std::uint32_t));
    lastCall.recordRestZero = true;
    // Bytes 0 to 3 hold the size field, leaving 408 bytes to test.
    for (int index = 4; index < 412; ++index) {
        if (bytes[index] != 0) {
            lastCall.recordRestZero = false;
        }
    }
    lastCall.bufferSize = *bufferSize;
    lastCall.count = *count;

    // The inputs must be recorded before this overwrites them.
    std::memset(record, 0xA5, 412);
    *bufferSize = 0xFFFFFFFF;
    *count = answerCount;
    return answerResult;
}

extern "C" __declspec(dllexport) void fakeRasAnswer(std::uint32_t result, std::uint32_t count)
{
    answerResult = result;
    answerCount = count;
}

extern "C" __declspec(dllexport) void fakeRasLastCall(FakeRasCall *call)
{
    *call = lastCall;
}
