#pragma once

#include "platform/inet.h"

#include <atomic>
#include <memory>

class QUrl;

namespace vantrel {

// The transfer below the control: one GET at a time, run on the calling
// thread until it ends, its retries included. On Linux it lives in a module
// of its own (libvantrel-transfer.so) with libcurl and what libcurl brings,
// loaded by the first control on its transfer thread, so that none of it
// costs the program's start; on Windows it is linked in.
class Transfer
{
public:
    virtual ~Transfer() = default;

    // Sets up the network library and the handles, which the control does
    // before the first get() is asked for. get() does it when it has not
    // been done.
    virtual void prepare() = 0;
    // Fetches url into sink through the system's proxy for it, trying again
    // as settings say when the line breaks, and records what it does in the
    // log's transfer category. Once stop is true and wake() has been called,
    // the transfer ends as cancelled, in a wait between tries too.
    virtual Result get(const QUrl &url, const InetSettings &settings, PackageSink &sink, const std::atomic_bool &stop)
        = 0;
    // Fetches the range that range names into sink, which holds the bytes
    // before it, under the same rules; range says what came (Inet::OpenRange).
    virtual Result getRange(const QUrl &url, const InetSettings &settings, RangeRequest &range, PackageSink &sink,
                            const std::atomic_bool &stop)
        = 0;
    // Makes a get() in progress look at its stop flag at once. The one call
    // that another thread may make.
    virtual void wake() = 0;
};

// Changes whenever Transfer, the module's TransferModule or what they pass
// on change, so that a module of another build is refused rather than called.
inline constexpr int transferRevision = 3;

// A new transfer. On Linux it comes from the module, loaded by the first
// call or by step 2's first check, whichever comes first
// (platform/posix/transfer_module.h); one that cannot be found or loaded is
// a System failure that names it.
ResultWith<std::unique_ptr<Transfer>> makeTransfer();

} // namespace vantrel
