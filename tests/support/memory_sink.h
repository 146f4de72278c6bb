#pragma once

#include "platform/package_writer.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>

namespace vantrel::test {

// A sink that keeps the body in memory, holding at most capacity bytes: the
// stand-in for a disk of that size. Written on the transfer thread, read by
// the test once the transfer has returned.
class MemorySink final : public PackageSink
{
public:
    static constexpr char fullReason[] = "No space left on device";

    explicit MemorySink(qint64 capacity = -1)
        : m_capacity(capacity)
    {}

    Result write(const char *data, qint64 size) override
    {
        if (m_cancelled) {
            return Result::cancelled();
        }
        if (m_capacity >= 0 && body.size() + size > m_capacity) {
            return Result(Result::Kind::Write, QString::fromLatin1(fullReason));
        }
        body.append(data, size);
        ++writes;
        largestWrite = std::max(largestWrite, size);
        return {};
    }
    Result startOver() override
    {
        body.clear();
        return {};
    }
    void cancel() override { m_cancelled = true; }

    QByteArray body;
    int writes = 0;
    qint64 largestWrite = 0;

private:
    qint64 m_capacity;
    std::atomic_bool m_cancelled{false};
};

} // namespace vantrel::test
