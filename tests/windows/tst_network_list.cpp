// The Network List Manager asked over COM, on the calling thread and on the
// question's own thread, against the system's own manager. The walk of the
// packaged program (tests/walk/) shows what it answers with and without a
// route to the Internet.

#include "check.h"

#include "platform/windows/network_list.h"

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

using namespace vantrel::test;
using vantrel::win::askNetworkList;
using vantrel::win::NetworkListAnswer;
using vantrel::win::NetworkListQuestion;

namespace {

// No class is registered under this identifier.
const GUID unknownClass = {0x6b2f2c7e, 0x0d11, 0x4c4e, {0x9a, 0x61, 0x3e, 0x5b, 0x0c, 0x27, 0x41, 0x90}};

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

std::string milliseconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", value);
    return text;
}

// Asks until the question's thread has answered; fails after ten seconds.
NetworkListAnswer waitForAnswer(NetworkListQuestion &question)
{
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (const std::optional<NetworkListAnswer> answer = question.answer()) {
            return *answer;
        }
        Sleep(1);
    }
    fail(__FILE__, __LINE__, "the question was not answered within ten seconds");
}

void onlyTheInternetCounts()
{
    const struct
    {
        std::uint32_t connectivity;
        bool onTheInternet;
    } rows[] = {
        {0x0, false},   // disconnected
        {0x3, false},   // an adapter without traffic, IPv4 and IPv6
        {0x10, false},  // an IPv4 subnet, no gateway
        {0x20, false},  // an IPv4 local network: what Wine answers for loopback alone
        {0x220, false}, // IPv4 and IPv6 local networks
        {0x40, true},   // IPv4 Internet
        {0x60, true},   // IPv4 local network and Internet: a default route under Wine
        {0x402, true},  // IPv6 Internet, no IPv4 traffic
    };
    for (const auto &row : rows) {
        if (vantrel::win::onTheInternet(row.connectivity) != row.onTheInternet) {
            fail(__FILE__, __LINE__,
                 hex(row.connectivity) + " should read as " + (row.onTheInternet ? "" : "not ") + "on the Internet");
        }
    }
}

// The interface thread of a Qt program has a single-threaded apartment: the
// question's thread answers as the manager does there, and each answer is a
// new question's.
void questionOnItsOwnThreadAnswersAsTheManager()
{
    CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const NetworkListAnswer direct = askNetworkList();
    CHECK_EQ(direct.status, 0);
    CHECK_EQ(direct.onTheInternet, vantrel::win::onTheInternet(direct.connectivity));

    NetworkListQuestion question;
    CHECK(!question.answer().has_value());
    const NetworkListAnswer first = waitForAnswer(question);
    CHECK_EQ(first.status, 0);
    CHECK_EQ(first.connectivity, direct.connectivity);
    CHECK_EQ(first.onTheInternet, direct.onTheInternet);
    CHECK_EQ(question.questionsAsked(), 1);

    CHECK(!question.answer().has_value());
    const NetworkListAnswer second = waitForAnswer(question);
    CHECK_EQ(second.connectivity, direct.connectivity);
    CHECK_EQ(question.questionsAsked(), 2);
    note("connectivity " + hex(direct.connectivity)
         + (direct.onTheInternet ? ", on the Internet" : ", not on the Internet") + "; answered in "
         + milliseconds(first.milliseconds) + ", then in " + milliseconds(second.milliseconds));
    CoUninitialize();
}

// A thread that never initialised COM cannot ask the manager itself; through
// the question it still gets the answer.
void questionNeedsNoComOnTheAskingThread()
{
    NetworkListAnswer direct;
    NetworkListAnswer asked;
    std::exception_ptr failure;
    std::thread([&] {
        try {
            direct = askNetworkList();
            NetworkListQuestion question;
            asked = waitForAnswer(question);
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    CHECK_EQ(direct.status, static_cast<std::int32_t>(CO_E_NOTINITIALIZED));
    CHECK(!direct.onTheInternet);
    CHECK_EQ(asked.status, 0);
}

void classThatCannotBeMadeReadsAsNotOnTheInternet()
{
    CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const NetworkListAnswer direct = askNetworkList(unknownClass);
    CoUninitialize();
    NetworkListQuestion question(unknownClass);
    const NetworkListAnswer asked = waitForAnswer(question);
    for (const NetworkListAnswer &answer : {direct, asked}) {
        CHECK_EQ(answer.status, static_cast<std::int32_t>(REGDB_E_CLASSNOTREG));
        CHECK(!answer.onTheInternet);
        CHECK_EQ(answer.connectivity, 0u);
    }
}

} // namespace

int main()
{
    return runTests({
        {"onlyTheInternetCounts", onlyTheInternetCounts},
        {"questionOnItsOwnThreadAnswersAsTheManager", questionOnItsOwnThreadAnswersAsTheManager},
        {"questionNeedsNoComOnTheAskingThread", questionNeedsNoComOnTheAskingThread},
        {"classThatCannotBeMadeReadsAsNotOnTheInternet", classThatCannotBeMadeReadsAsNotOnTheInternet},
    });
}
