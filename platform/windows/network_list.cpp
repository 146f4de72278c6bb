#include "platform/windows/network_list.h"

#include <windows.h>

#include <objbase.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace vantrel::win {

const GUID networkListManagerClass = {0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

namespace {

// IID_INetworkListManager.
const GUID networkListManagerInterface = {0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

// NLM_CONNECTIVITY_IPV4_INTERNET and NLM_CONNECTIVITY_IPV6_INTERNET.
constexpr std::uint32_t ipv4Internet = 0x40;
constexpr std::uint32_t ipv6Internet = 0x400;

// INetworkListManager as a table of its methods, in their documented order:
// IUnknown's three, IDispatch's four, then its own. Only the methods called
// here carry their types; the others hold their places. A plain table of
// function pointers rather than a class of pure virtual functions: with no
// implementation of such a class in the program, the optimiser may take a
// call through it for a call of a pure virtual function.
struct NetworkListManager;
using Slot = void (*)();
struct NetworkListManagerMethods
{
    Slot QueryInterface;
    Slot AddRef;
    ULONG(STDMETHODCALLTYPE *Release)(NetworkListManager *self);
    Slot GetTypeInfoCount;
    Slot GetTypeInfo;
    Slot GetIDsOfNames;
    Slot Invoke;
    Slot GetNetworks;
    Slot GetNetwork;
    Slot GetNetworkConnections;
    Slot GetNetworkConnection;
    Slot get_IsConnectedToInternet;
    Slot get_IsConnected;
    // NLM_CONNECTIVITY is a 32-bit enumeration of flags.
    HRESULT(STDMETHODCALLTYPE *GetConnectivity)(NetworkListManager *self, DWORD *connectivity);
};
static_assert(offsetof(NetworkListManagerMethods, GetConnectivity) == 13 * sizeof(void *));

struct NetworkListManager
{
    const NetworkListManagerMethods *methods;
};

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

bool onTheInternet(std::uint32_t connectivity)
{
    return (connectivity & (ipv4Internet | ipv6Internet)) != 0;
}

NetworkListAnswer askNetworkList(const GUID &classId)
{
    const auto started = std::chrono::steady_clock::now();
    NetworkListAnswer answer;
    // A new manager for each question: one that is kept may go on answering
    // from the adapters it found when it was made.
    NetworkListManager *manager = nullptr;
    HRESULT status = CoCreateInstance(classId, nullptr, CLSCTX_ALL, networkListManagerInterface,
                                      reinterpret_cast<void **>(&manager));
    if (SUCCEEDED(status) && !manager) {
        status = E_POINTER;
    }
    if (SUCCEEDED(status)) {
        DWORD connectivity = 0;
        status = manager->methods->GetConnectivity(manager, &connectivity);
        manager->methods->Release(manager);
        if (SUCCEEDED(status)) {
            answer.connectivity = connectivity;
            answer.onTheInternet = onTheInternet(connectivity);
        }
    }
    answer.status = SUCCEEDED(status) ? 0 : status;
    answer.milliseconds = millisecondsSince(started);
    return answer;
}

struct NetworkListQuestion::State
{
    explicit State(const GUID &id)
        : classId(id)
    {}

    const GUID classId;
    std::mutex mutex;
    std::condition_variable wake;
    // A question waits for the thread or is being answered.
    bool asked = false;
    bool stopping = false;
    std::chrono::steady_clock::time_point askedAt;
    std::optional<NetworkListAnswer> answer;
    int questions = 0;
};

NetworkListQuestion::NetworkListQuestion(const GUID &classId)
    : m_state(std::make_shared<State>(classId))
{}

NetworkListQuestion::~NetworkListQuestion()
{
    bool answering = false;
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        answering = m_state->asked;
    }
    m_state->wake.notify_one();
    if (!m_thread.joinable()) {
        return;
    }
    // A question that waits for the system must not hold up the end of the
    // program; the thread keeps its state alive until it ends.
    if (answering) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

std::optional<NetworkListAnswer> NetworkListQuestion::answer()
{
    std::unique_lock lock(m_state->mutex);
    if (m_state->answer) {
        return std::exchange(m_state->answer, std::nullopt);
    }
    if (!m_state->asked) {
        if (!m_thread.joinable()) {
            m_thread = std::thread(answerQuestions, m_state);
        }
        m_state->asked = true;
        m_state->askedAt = std::chrono::steady_clock::now();
        lock.unlock();
        m_state->wake.notify_one();
    }
    return std::nullopt;
}

int NetworkListQuestion::questionsAsked() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->questions;
}

void NetworkListQuestion::answerQuestions(std::shared_ptr<State> state)
{
    // An apartment of the thread's own, multithreaded: the manager's calls
    // need no message loop here, and the asking thread keeps the apartment
    // it has.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock lock(state->mutex);
    while (true) {
        state->wake.wait(lock, [&state] { return state->stopping || state->asked; });
        if (state->stopping) {
            break;
        }
        ++state->questions;
        lock.unlock();
        NetworkListAnswer answer;
        if (SUCCEEDED(initialised)) {
            answer = askNetworkList(state->classId);
        } else {
            answer.status = initialised;
        }
        lock.lock();
        answer.milliseconds = millisecondsSince(state->askedAt);
        state->answer = answer;
        state->asked = false;
    }
    lock.unlock();
    if (SUCCEEDED(initialised)) {
        CoUninitialize();
    }
}

} // namespace vantrel::win
