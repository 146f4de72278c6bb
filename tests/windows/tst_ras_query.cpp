/*
 * Checks how RasConnectionQuery binds its library and function and what it passes in and out. The
 * first case asks the system's own service; the next two load the fake, which records the
 * arguments of each call and answers as told; the last two name a library or function that does
 * not exist and expect BindFailure. Binding happens in the first enumConnections call, not in the
 * constructor, so isBound is checked on both sides of it.
 */
#include "check.h"
#include "fake_rasapi_library.h"

#include "platform/windows/ras_query.h"
#include "platform/windows/text.h"

#include <windows.h>

using namespace vantrel::test;
using vantrel::win::BindFailure;
using vantrel::win::RasConnectionQuery;

namespace {

bool runningUnderWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Must run first: nothing else in this process may have loaded the library.
void libraryIsBoundByTheFirstQuery()
{
    CHECK(GetModuleHandleW(L"rasapi32.dll") == nullptr);

    const auto first = vantrel::win::enumRasConnections();
    CHECK(GetModuleHandleW(L"rasapi32.dll") != nullptr);
    const auto second = vantrel::win::enumRasConnections();
    note("RasEnumConnectionsA answered " + std::to_string(first.result) + " with " + std::to_string(first.connections)
         + " connection(s)");

    if (runningUnderWine()) {
        // Wine's service reports success with no connection.
        CHECK_EQ(first.result, 0u);
        CHECK_EQ(first.connections, 0u);
    } else if (first.result == 0) {
        // One record holds at most one connection.
        CHECK(first.connections <= 1);
    }
    // This holds as long as no connection is made or dropped between the two queries.
    CHECK_EQ(second.result, first.result);
    CHECK_EQ(second.connections, first.connections);
}

void everyQueryHandsOverAFreshRecordSizeAndCount()
{
    FakeRasLibrary fake;
    // The query loads the same path as the fake, so both use one module, and fake.call() sees the
    // calls that the query makes.
    RasConnectionQuery query(fake.path, "RasEnumConnectionsA");
    CHECK(!query.isBound());

    // The fake overwrites record, size and count after each call; the
    // second call must still see the values prepared afresh.
    for (std::uint32_t callNumber = 1; callNumber <= 2; ++callNumber) {
        query.enumConnections();
        const FakeRasCall seen = fake.call();
        CHECK_EQ(seen.calls, callNumber);
        // The record is 412 bytes: this 4-byte size field and the 408 bytes that recordRestZero
        // covers.
        CHECK_EQ(seen.recordSizeField, 412u);
        CHECK(seen.recordRestZero);
        CHECK_EQ(seen.bufferSize, 412u);
        CHECK_EQ(seen.count, 0u);
    }
    CHECK(query.isBound());
}

void resultAndCountComeBackAsTheServiceGaveThem()
{
    FakeRasLibrary fake;
    RasConnectionQuery query(fake.path, "RasEnumConnectionsA");
    const struct
    {
        std::uint32_t result;
        std::uint32_t count;
    } answers[] = {
        {0, 0},   // no connection
        {0, 1},   // one connection
        {603, 2}, // two connections do not fit: buffer too small
        {632, 0}, // a record size this service does not know
    };
    for (const auto &answer : answers) {
        fake.answer(answer.result, answer.count);
        // Codes such as 603 come back as a result and are not thrown, and the count is passed on
        // even then: 603 arrives together with 2.
        const auto reply = query.enumConnections();
        CHECK_EQ(reply.result, answer.result);
        CHECK_EQ(reply.connections, answer.count);
    }
}

void missingLibraryIsABindFailure()
{
    RasConnectionQuery query(L"NoSuchRasApi.DLL", "RasEnumConnectionsA");
    // The second attempt shows that a failed bind is not taken for a finished one: it throws again
    // with the same reason.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CHECK_THROWS(query.enumConnections(), BindFailure, {
            CHECK_CONTAINS(caught.what(), "NoSuchRasApi.DLL");
            CHECK_CONTAINS(caught.what(), vantrel::win::systemMessage(ERROR_MOD_NOT_FOUND));
        });
        CHECK(!query.isBound());
    }
}

void missingFunctionIsABindFailure()
{
    // The library exists here but the function does not, so finding the library alone must not
    // count as bound.
    RasConnectionQuery query(L"RasApi32.DLL", "RasEnumConnectionsZ");
    CHECK_THROWS(query.enumConnections(), BindFailure, {
        CHECK_CONTAINS(caught.what(), "RasEnumConnectionsZ");
        CHECK_CONTAINS(caught.what(), "RasApi32.DLL");
        CHECK_CONTAINS(caught.what(), vantrel::win::systemMessage(ERROR_PROC_NOT_FOUND));
    });
    CHECK(!query.isBound());
}

} // namespace

int main()
{
    // The first case must stay ahead of missingFunctionIsABindFailure, which names the real
    // RasApi32.DLL too.
    return runTests({
        {"libraryIsBoundByTheFirstQuery", libraryIsBoundByTheFirstQuery},
        {"everyQueryHandsOverAFreshRecordSizeAndCount", everyQueryHandsOverAFreshRecordSizeAndCount},
        {"resultAndCountComeBackAsTheServiceGaveThem", resultAndCountComeBackAsTheServiceGaveThem},
        {"missingLibraryIsABindFailure", missingLibraryIsABindFailure},
        {"missingFunctionIsABindFailure", missingFunctionIsABindFailure},
    });
}
