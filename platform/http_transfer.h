#pragma once

#include "platform/inet.h"

#include <atomic>
#include <chrono>
#include <memory>

class QUrl;

namespace vantrel {

// libcurl's side of the transfer control: one GET at a time through the multi
// interface, run on the calling thread until it ends, its retries included.
// The handles are kept from one transfer to the next.
class HttpTransfer
{
public:
    HttpTransfer();
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    // Sets up libcurl's global state and the handles, which the control does
    // before the first get() is asked for. get() does it when it has not
    // been done.
    void prepare();

    // Fetches url into sink through the system's proxy for it, trying again
    // as settings say when the line breaks, and records what it does in the
    // log's transfer category. Once stop is true and wake() has been called,
    // the transfer ends as cancelled, in a wait between tries too.
    Result get(const QUrl &url, const InetSettings &settings, PackageSink &sink, const std::atomic_bool &stop);
    // Fetches the range that range names into sink, which holds the bytes
    // before it, under the same rules; range says what came (Inet::OpenRange).
    Result getRange(const QUrl &url, const InetSettings &settings, RangeRequest &range, PackageSink &sink,
                    const std::atomic_bool &stop);
    // Makes a get() in progress look at its stop flag at once. The one call
    // that another thread may make.
    void wake();

private:
    struct Handles;
    struct Document;
    // The tries of one get() or getRange() for document.
    Result run(const QUrl &url, const InetSettings &settings, Document &document, PackageSink &sink,
               const std::atomic_bool &stop);
    // One try of a get(): one request and the answers to it.
    class Try;
    // Waits between two tries; false when stop came first.
    bool pause(std::chrono::milliseconds wait, const std::atomic_bool &stop);
    std::unique_ptr<Handles> m_handles;
    bool m_prepared = false;
};

} // namespace vantrel
