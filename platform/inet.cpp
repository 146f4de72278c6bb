#include "platform/inet.h"

#include "platform/reasons.h"
#include "platform/transfer.h"

#include <QEventLoop>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <utility>

namespace vantrel {

// The control's side of one transfer or step. It lives in the stack frame of
// the call that waits for it, so it stays valid for that call even when the
// control itself is destroyed during the wait.
struct Inet::Wait
{
    QEventLoop loop;
    PackageSink *sink = nullptr;
    quint64 id = 0;
    bool done = false;
    bool cancelled = false;
    bool orphaned = false; // the control was destroyed during the wait
    // Read by the transfer thread: the transfer ends as soon as it is set
    // and the thread woken.
    std::atomic_bool stop{false};
    Result result;
};

// Lives on the transfer thread, which runs one transfer or step at a time
// from its event loop. Only wake() is called from another thread.
class Inet::Worker : public QObject
{
public:
    using Report = std::function<void(quint64, const Result &)>;

    explicit Worker(Report report)
        : m_report(std::move(report))
    {}

    void get(quint64 id, const QUrl &url, const InetSettings &settings, PackageSink *sink, const std::atomic_bool *stop)
    {
        prepare();
        m_report(id, m_owned ? m_owned->get(url, settings, *sink, *stop) : m_unavailable);
    }

    void getRange(quint64 id, const QUrl &url, const InetSettings &settings, RangeRequest *range, PackageSink *sink,
                  const std::atomic_bool *stop)
    {
        prepare();
        m_report(id, m_owned ? m_owned->getRange(url, settings, *range, *sink, *stop) : m_unavailable);
    }

    void runStep(quint64 id, const std::function<Result()> &step) { m_report(id, step()); }

    // Makes the transfer (on Linux, loading its module and libcurl with it)
    // and sets it up; a transfer that could not be made fails every get()
    // with the reason.
    void prepare()
    {
        if (m_transfer || !m_unavailable.ok()) {
            return;
        }
        ResultWith<std::unique_ptr<Transfer>> made = makeTransfer();
        if (!made) {
            m_unavailable = static_cast<const Result &>(made);
            return;
        }
        m_owned = made.take();
        m_owned->prepare();
        m_transfer = m_owned.get();
    }

    void wake()
    {
        if (Transfer *transfer = m_transfer) {
            transfer->wake();
        }
    }

private:
    Report m_report;
    std::unique_ptr<Transfer> m_owned;
    // Set once the transfer is ready, for wake() on another thread.
    std::atomic<Transfer *> m_transfer{nullptr};
    Result m_unavailable;
};

Inet::Inet(QObject *parent)
    : QObject(parent)
{
    // The thread loads and sets up the network library while the user is
    // still on the page, so that the first transfer does not wait for it.
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("vantrel transfer"));
    // The report is queued to this control: it arrives in the waiting loop,
    // and is dropped if the control is gone by then.
    m_worker = new Worker([this](quint64 id, const Result &result) {
        QMetaObject::invokeMethod(
            this, [this, id, result] { ended(id, result); }, Qt::QueuedConnection);
    });
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->prepare(); }, Qt::QueuedConnection);
}

Inet::~Inet()
{
    if (m_wait) {
        // The call waiting for it is further up the stack; it wakes up with
        // this outcome and touches nothing of the control.
        Cancel();
        m_wait->orphaned = true;
        m_wait->done = true;
        m_wait->loop.quit();
    }
    stopWorker();
}

void Inet::stopWorker()
{
    if (!m_thread) {
        return;
    }
    // Whatever the thread still does for a transfer, which has been told to
    // stop, ends before the sink, which the waiting caller owns, can go away.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_worker = nullptr;
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

void Inet::setSettings(const InetSettings &settings)
{
    m_settings = settings;
}

void Inet::ended(quint64 id, const Result &result)
{
    if (!m_wait || m_wait->id != id || m_wait->done) {
        return;
    }
    m_wait->done = true;
    m_wait->result = result;
    m_wait->loop.quit();
}

Result Inet::wait(Wait &wait, const std::function<void()> &begin)
{
    wait.id = ++m_lastId;
    m_wait = &wait;
    begin();
    wait.loop.exec();
    if (wait.orphaned) {
        return Result::cancelled();
    }
    if (!wait.done) {
        // Only a loop ended from outside, such as the application quitting,
        // gets here undecided: the thread is told to stop, and waited for.
        Cancel();
        while (!wait.done) {
            wait.loop.processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
            if (wait.orphaned) {
                break;
            }
        }
    }
    if (!wait.orphaned) {
        m_wait = nullptr;
    }
    if (wait.cancelled) {
        return Result::cancelled();
    }
    return wait.result;
}

Result Inet::OpenURL(const QString &url, PackageSink &sink)
{
    return transfer(url, sink, [&](Worker *worker, quint64 id, const QUrl &address, const std::atomic_bool *stop) {
        QMetaObject::invokeMethod(
            worker,
            [worker, id, address, settings = m_settings, sink = &sink, stop] {
                worker->get(id, address, settings, sink, stop);
            },
            Qt::QueuedConnection);
    });
}

Result Inet::OpenRange(const QString &url, RangeRequest &range, PackageSink &sink)
{
    return transfer(url, sink, [&](Worker *worker, quint64 id, const QUrl &address, const std::atomic_bool *stop) {
        QMetaObject::invokeMethod(
            worker,
            [worker, id, address, settings = m_settings, range = &range, sink = &sink, stop] {
                worker->getRange(id, address, settings, range, sink, stop);
            },
            Qt::QueuedConnection);
    });
}

Result Inet::transfer(const QString &url, PackageSink &sink,
                      const std::function<void(Worker *, quint64, const QUrl &, const std::atomic_bool *)> &get)
{
    if (m_wait) {
        return failure(Reason::Busy);
    }
    const QUrl address(url);
    if (!address.isValid() || address.isRelative()) {
        return failure(Reason::InvalidAddress);
    }
    if (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")) {
        return failure(Reason::UnsupportedProtocol);
    }
    Wait transfer;
    transfer.sink = &sink;
    return wait(transfer, [&] { get(m_worker, transfer.id, address, &transfer.stop); });
}

Result Inet::runOnTransferThread(PackageSink &sink, const std::function<Result()> &step)
{
    if (m_wait) {
        return failure(Reason::Busy);
    }
    Wait running;
    running.sink = &sink;
    wait(running, [&] {
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, id = running.id, &step] { worker->runStep(id, step); }, Qt::QueuedConnection);
    });
    // A cancel during the step is for the step to honour: one that still
    // succeeded has done its work, one that failed was cancelled.
    if (running.orphaned || !running.done || (running.cancelled && !running.result)) {
        return Result::cancelled();
    }
    return running.result;
}

bool Inet::StillExecuting() const
{
    return m_wait && !m_wait->cancelled;
}

void Inet::Cancel()
{
    if (!m_wait || m_wait->cancelled) {
        return;
    }
    m_wait->cancelled = true;
    m_wait->sink->cancel();
    stopTransfer(*m_wait);
}

void Inet::stopTransfer(Wait &wait)
{
    wait.stop = true;
    m_worker->wake();
}

} // namespace vantrel
