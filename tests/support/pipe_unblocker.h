#pragma once

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vantrel::test {

#ifndef Q_OS_WIN
// Should an open wait on the pipe at path, a writer comes after a while, so
// that the test fails on the time it took instead of hanging.
class PipeUnblocker
{
public:
    explicit PipeUnblocker(const QByteArray &path)
        : m_thread([this, path] {
            std::unique_lock waiting(m_lock);
            if (!m_ended.wait_for(waiting, std::chrono::seconds(5), [this] { return m_over; })) {
                ::close(::open(path.constData(), O_RDWR | O_NONBLOCK));
            }
        })
    {}
    ~PipeUnblocker()
    {
        {
            const std::lock_guard over(m_lock);
            m_over = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_over = false;
    std::thread m_thread;
};
#endif

} // namespace vantrel::test
