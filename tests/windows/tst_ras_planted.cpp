// A RasApi32.dll left beside the program is never loaded in place of the
// system's. Runs in a process of its own: once the system library is loaded,
// a load by name would find it whatever the search order.

#include "check.h"
#include "files.h"

#include "platform/windows/ras_query.h"

#include <windows.h>

#include <string>

using namespace vantrel::test;

namespace {

void libraryBesideTheProgramIsNotLoaded()
{
    const std::wstring planted = ownFolder() + L"\\RasApi32.DLL";
    CHECK(CopyFileW((ownFolder() + L"\\fake_rasapi.dll").c_str(), planted.c_str(), FALSE) != 0);
    CHECK(GetModuleHandleW(L"rasapi32.dll") == nullptr);

    vantrel::win::RasConnectionQuery query(L"RasApi32.DLL", "RasEnumConnectionsA");
    query.enumConnections();

    CHECK(query.isBound());
    CHECK(GetModuleHandleW(planted.c_str()) == nullptr);
    // The fake's own export is absent from the library that was bound.
    CHECK(GetProcAddress(GetModuleHandleW(L"rasapi32.dll"), "fakeRasAnswer") == nullptr);
    DeleteFileW(planted.c_str());
}

} // namespace

int main()
{
    return runTests({
        {"libraryBesideTheProgramIsNotLoaded", libraryBesideTheProgramIsNotLoaded},
    });
}
