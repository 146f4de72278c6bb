#pragma once

#include <cstdint>
#include <optional>

// How step 2's connection check turns the Remote Access Service's answer,
// and where that is not enough the system's own answer whether the machine
// is on the Internet, into the count that the page reads. Plain C++ without
// Qt or Windows, so that the Windows adapters' own tests reach it as the
// program's tests do.

namespace vantrel {

struct ConnectionQueryResult
{
    std::uint32_t result = 0;      // 0 for success
    std::uint32_t connections = 0; // valid only when result is 0
};

// The result while the system's answer is still on its way: Windows' code
// for an operation in progress (ERROR_IO_PENDING). Like any result but 0, it
// makes the page ask again on its next tick.
inline constexpr std::uint32_t systemAnswerPending = 997;

// The Remote Access Service's answer as it stands, unless it succeeded
// without a connection: then one connection when askSystem() says that the
// machine is on the Internet, none when it says that it is not, and a
// pending query while it has no answer yet (std::nullopt). askSystem is
// called in that case only.
template<typename AskSystem>
ConnectionQueryResult countConnections(ConnectionQueryResult remoteAccess, AskSystem &&askSystem)
{
    if (remoteAccess.result != 0 || remoteAccess.connections != 0) {
        return remoteAccess;
    }
    const std::optional<bool> onTheInternet = askSystem();
    if (!onTheInternet) {
        return {systemAnswerPending, 0};
    }
    return {0, *onTheInternet ? 1u : 0u};
}

} // namespace vantrel
