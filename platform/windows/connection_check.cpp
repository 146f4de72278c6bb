/*
 * Queries the Remote Access Service first, then hands its result to countConnections() with a
 * callback that polls the Network List Manager, so that manager is asked only if the count calls
 * for it.
 */
#include "platform/windows/connection_check.h"

#include <utility>

namespace vantrel::win {

ConnectionCheck::ConnectionCheck(RemoteAccess remoteAccess, const GUID &networkListClass)
    : m_remoteAccess(std::move(remoteAccess))
    , m_networkList(networkListClass)
{}

ConnectionCheck::Answer ConnectionCheck::check()
{
    Answer answer;
    answer.remoteAccess = m_remoteAccess();
    answer.count = countConnections({answer.remoteAccess.result, answer.remoteAccess.connections},
                                    [this, &answer]() -> std::optional<bool> {
                                        answer.networkList = m_networkList.answer();
                                        // No answer has arrived yet: the empty value leaves the
                                        // count pending, and a later check() picks the answer up.
                                        if (!answer.networkList) {
                                            return std::nullopt;
                                        }
                                        return answer.networkList->onTheInternet;
                                    });
    return answer;
}

} // namespace vantrel::win
