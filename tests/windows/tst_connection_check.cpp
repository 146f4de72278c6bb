// Step 2's question on Windows with a stand-in Remote Access library, for
// the answers that Wine's own never gives, and the system's own Network
// List Manager.

#include "check.h"
#include "fake_rasapi_library.h"

#include "platform/windows/connection_check.h"

#include <windows.h>

#include <objbase.h>

using namespace vantrel::test;
using vantrel::ConnectionQueryResult;
using vantrel::win::BindFailure;
using vantrel::win::ConnectionCheck;
using vantrel::win::RasConnectionQuery;

namespace {

ConnectionCheck checkWith(RasConnectionQuery &query)
{
    return ConnectionCheck([&query] { return query.enumConnections(); });
}

// One connection, or two that do not fit the one record: the service's
// answer is the page's, and the Network List Manager is never asked.
void remoteAccessAnswerStandsWithoutTheNetworkList()
{
    FakeRasLibrary fake;
    RasConnectionQuery query(fake.path, "RasEnumConnectionsA");
    const struct
    {
        const char *name;
        std::uint32_t result;
        std::uint32_t count;
    } rows[] = {
        {"one connection", 0, 1},
        {"buffer too small for two", 603, 2},
        {"a record size this service does not know", 632, 0},
    };
    for (const auto &row : rows) {
        note(row.name);
        fake.answer(row.result, row.count);
        ConnectionCheck check = checkWith(query);
        for (int tick = 0; tick < 3; ++tick) {
            const ConnectionCheck::Answer answer = check.check();
            CHECK_EQ(answer.count.result, row.result);
            CHECK_EQ(answer.count.connections, row.count);
            CHECK(!answer.networkList.has_value());
        }
        CHECK_EQ(check.networkListQuestions(), 0);
    }
}

// No Remote Access connection: the check reads as a pending query until the
// manager has answered, then as one connection or none as it answered.
void noRemoteAccessConnectionAsksTheNetworkList()
{
    FakeRasLibrary fake;
    RasConnectionQuery query(fake.path, "RasEnumConnectionsA");
    fake.answer(0, 0);
    CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const vantrel::win::NetworkListAnswer direct = vantrel::win::askNetworkList();
    CoUninitialize();
    CHECK_EQ(direct.status, 0);

    ConnectionCheck check = checkWith(query);
    ConnectionCheck::Answer answer = check.check();
    CHECK_EQ(answer.count.result, vantrel::systemAnswerPending);
    for (int tick = 0; tick < 10000 && answer.count.result == vantrel::systemAnswerPending; ++tick) {
        Sleep(1);
        answer = check.check();
    }
    CHECK_EQ(answer.count.result, 0u);
    CHECK_EQ(answer.count.connections, direct.onTheInternet ? 1u : 0u);
    CHECK(answer.networkList.has_value());
    CHECK_EQ(answer.networkList->connectivity, direct.connectivity);
    CHECK_EQ(check.networkListQuestions(), 1);
}

void missingLibraryFailsBeforeTheNetworkList()
{
    RasConnectionQuery query(L"NoSuchRasApi.DLL", "RasEnumConnectionsA");
    ConnectionCheck check = checkWith(query);
    CHECK_THROWS(check.check(), BindFailure, { CHECK_CONTAINS(caught.what(), "NoSuchRasApi.DLL"); });
    CHECK_EQ(check.networkListQuestions(), 0);
}

} // namespace

int main()
{
    return runTests({
        {"remoteAccessAnswerStandsWithoutTheNetworkList", remoteAccessAnswerStandsWithoutTheNetworkList},
        {"noRemoteAccessConnectionAsksTheNetworkList", noRemoteAccessConnectionAsksTheNetworkList},
        {"missingLibraryFailsBeforeTheNetworkList", missingLibraryFailsBeforeTheNetworkList},
    });
}
