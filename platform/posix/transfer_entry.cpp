// The transfer module's one exported function; the rest of the module,
// libcurl's use included, is hidden.
#include "platform/http_transfer.h"
#include "platform/posix/transfer_module.h"
#include "vantrel/config.h"

#include <cstring>
#include <type_traits>

extern "C" __attribute__((visibility("default"))) vantrel::Transfer *vantrel_make_transfer(int revision,
                                                                                           const char *version)
{
    if (revision != vantrel::transferRevision || !version || std::strcmp(version, vantrel::config::version) != 0) {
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

static_assert(std::is_same_v<decltype(&vantrel_make_transfer), vantrel::TransferFactory>);
