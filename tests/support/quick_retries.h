#pragma once

#include "platform/inet.h"

#include <chrono>

namespace vantrel::test {

// The transfer's settings for a test: its retries wait a millisecond, not
// seconds, and so does each second of a server's Retry-After.
inline InetSettings quickRetries(InetSettings settings = {})
{
    settings.retryDelay = std::chrono::milliseconds(1);
    settings.quickRetryDelay = std::chrono::milliseconds(1);
    settings.retryAfterSecond = std::chrono::milliseconds(1);
    return settings;
}

} // namespace vantrel::test
