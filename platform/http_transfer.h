#pragma once

#include "platform/transfer.h"

#include <atomic>
#include <chrono>
#include <memory>

class QUrl;

namespace vantrel {

// The transfer on libcurl, through the multi interface. The handles are
// kept from one transfer to the next.
class HttpTransfer final : public Transfer
{
public:
    HttpTransfer();
    ~HttpTransfer() override;
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    // libcurl's global state is set up here, once for the process.
    void prepare() override;
    Result get(const QUrl &url, const InetSettings &settings, PackageSink &sink, const std::atomic_bool &stop) override;
    Result getRange(const QUrl &url, const InetSettings &settings, RangeRequest &range, PackageSink &sink,
                    const std::atomic_bool &stop) override;
    void wake() override;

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
