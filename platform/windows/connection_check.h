#pragma once

#include "platform/connection_count.h"
#include "platform/windows/network_list.h"
#include "platform/windows/ras_query.h"

#include <functional>
#include <optional>

// Step 2's question on Windows: the Remote Access Service's connections and,
// where it has none, whether the Network List Manager says that the machine
// is on the Internet.

namespace vantrel::win {

class ConnectionCheck
{
public:
    using RemoteAccess = std::function<RasQueryResult()>;

    struct Answer
    {
        // What the page reads.
        ConnectionQueryResult count;
        RasQueryResult remoteAccess;
        // The Network List Manager's answer, when this check read one.
        std::optional<NetworkListAnswer> networkList;
    };

    explicit ConnectionCheck(RemoteAccess remoteAccess = enumRasConnections,
                             const GUID &networkListClass = networkListManagerClass);

    // Asks the Remote Access Service, then the Network List Manager only
    // when the service succeeded without a connection; while its answer is
    // on its way the count is a pending query (countConnections()). Throws
    // BindFailure as the Remote Access query does.
    Answer check();

    // How many questions the Network List Manager has been asked.
    int networkListQuestions() const { return m_networkList.questionsAsked(); }

private:
    RemoteAccess m_remoteAccess;
    NetworkListQuestion m_networkList;
};

} // namespace vantrel::win
