// The transfer module's one exported function; the rest of the module,
// libcurl's use and Qt's network module's included, is hidden.
#include "platform/http_transfer.h"
#include "platform/posix/transfer_module.h"
#include "vantrel/config.h"

#include <QNetworkInterface>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace {

class Module final : public vantrel::TransferModule
{
public:
    // No exception may cross into the program, which loaded the module as a
    // C library: what cannot be made or read answers null or false.
    vantrel::Transfer *makeTransfer() override
    {
        try {
            return new vantrel::HttpTransfer;
        } catch (...) {
            return nullptr;
        }
    }

    bool countInterfaces(std::uint32_t *connections) override
    {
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
                const bool routable
                    = std::any_of(entries.begin(), entries.end(), [](const QNetworkAddressEntry &entry) {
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
};

} // namespace

extern "C" __attribute__((visibility("default"))) vantrel::TransferModule *vantrel_transfer_module(int revision,
                                                                                                   const char *version)
{
    if (revision != vantrel::transferRevision || !version || std::strcmp(version, vantrel::config::version) != 0) {
        return nullptr;
    }
    static Module module;
    return &module;
}

static_assert(std::is_same_v<decltype(&vantrel_transfer_module), vantrel::TransferModuleEntry>);
