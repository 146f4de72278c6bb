// The transfer module's exported functions; the rest of the module,
// libcurl's use and Qt's network module's included, is hidden.
#include "platform/http_transfer.h"
#include "platform/posix/transfer_module.h"
#include "vantrel/config.h"

#include <QNetworkInterface>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

bool sameBuild(int revision, const char *version)
{
    return revision == vantrel::transferRevision && version && std::strcmp(version, vantrel::config::version) == 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) vantrel::Transfer *vantrel_make_transfer(int revision,
                                                                                           const char *version)
{
    if (!sameBuild(revision, version)) {
        return nullptr;
    }
    // No exception may cross a C entry point: a transfer that cannot be
    // made is a null one.
    try {
        return new vantrel::HttpTransfer;
    } catch (...) {
        return nullptr;
    }
}

extern "C" __attribute__((visibility("default"))) bool vantrel_count_interfaces(int revision, const char *version,
                                                                                std::uint32_t *connections)
{
    if (!sameBuild(revision, version) || !connections) {
        return false;
    }
    try {
        std::uint32_t counted = 0;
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
                ++counted;
            }
        }
        *connections = counted;
        return true;
    } catch (...) {
        return false;
    }
}

static_assert(std::is_same_v<decltype(&vantrel_make_transfer), vantrel::TransferFactory>);
static_assert(std::is_same_v<decltype(&vantrel_count_interfaces), vantrel::InterfaceCounter>);
