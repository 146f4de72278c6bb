#include "platform/ports.h"

#include <QNetworkInterface>

namespace vantrel {

namespace {

// Where no Remote Access Service exists, an active connection is a network
// interface that is up and running, is not loopback, and carries an IPv4
// address or an IPv6 address beyond link-local.
class InterfaceConnectionQuery final : public ConnectionQuery
{
public:
    ResultWith<ConnectionQueryResult> enumConnections() override
    {
        ConnectionQueryResult answer;
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &interface : interfaces) {
            const auto flags = interface.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
                || flags.testFlag(QNetworkInterface::IsLoopBack)) {
                continue;
            }
            const auto entries = interface.addressEntries();
            const bool routable = std::any_of(entries.begin(), entries.end(), [](const QNetworkAddressEntry &entry) {
                const QHostAddress address = entry.ip();
                return address.protocol() == QAbstractSocket::IPv4Protocol
                       || (address.protocol() == QAbstractSocket::IPv6Protocol && !address.isLinkLocal());
            });
            if (routable) {
                ++answer.connections;
            }
        }
        answer.result = 0;
        return answer;
    }
};

} // namespace

std::unique_ptr<ConnectionQuery> makeSystemConnectionQuery()
{
    return std::make_unique<InterfaceConnectionQuery>();
}

} // namespace vantrel
