#pragma once

#include <guiddef.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

// Windows' own answer to whether the machine is on the Internet, from its
// Network List Manager over COM: what a PC on Ethernet or Wi-Fi has, where
// the Remote Access Service lists only dial-up, VPN and PPPoE connections.

namespace vantrel::win {

// The Network List Manager's class, CLSID_NetworkListManager.
extern const GUID networkListManagerClass;

struct NetworkListAnswer
{
    bool onTheInternet = false;
    // The HRESULT of the step that failed, or 0 when the manager answered.
    std::int32_t status = 0;
    // The NLM_CONNECTIVITY flags it answered; 0 when it failed.
    std::uint32_t connectivity = 0;
    // How long the answer took, in milliseconds.
    double milliseconds = 0;
};

// Whether NLM_CONNECTIVITY flags say that IPv4 or IPv6 reaches the
// Internet. A subnet or a local network alone does not count.
bool onTheInternet(std::uint32_t connectivity);

// Makes the manager of class classId and asks for its connectivity, on the
// calling thread, which must have COM initialised. Waits as long as the
// system takes. Any step that fails reads as not on the Internet, with its
// HRESULT.
NetworkListAnswer askNetworkList(const GUID &classId = networkListManagerClass);

// Asks askNetworkList() on a thread of its own, with COM initialised there,
// so that the caller never waits for the system. Each answer is handed out
// once, and its milliseconds count from the call that asked for it.
class NetworkListQuestion
{
public:
    explicit NetworkListQuestion(const GUID &classId = networkListManagerClass);
    // A thread still waiting for the system is left to end on its own.
    ~NetworkListQuestion();
    NetworkListQuestion(const NetworkListQuestion &) = delete;
    NetworkListQuestion &operator=(const NetworkListQuestion &) = delete;

    // The answer to the question asked since the last answer returned here,
    // or nothing while it is on its way. A call that finds no answer makes
    // sure that a question is on its way; the first one starts the thread.
    std::optional<NetworkListAnswer> answer();

    // How many questions the thread has put to the system.
    int questionsAsked() const;

private:
    struct State;

    static void answerQuestions(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace vantrel::win
