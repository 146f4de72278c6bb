#pragma once

#include "platform/package_writer.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QThread;

namespace vantrel {

struct InetSettings
{
    // No data for this long ends the transfer as timed out; connecting to the
    // server, the TLS handshake included, may take as long.
    std::chrono::milliseconds requestTimeout{60'000};
    // From the start of the transfer to the first byte of the package's
    // body, whatever the redirects and answers on the way.
    std::chrono::milliseconds firstByteTimeout{120'000};
    // Fewer than lowSpeedBytes a second over lowSpeedTime end the transfer
    // as too slow: a server that drips a byte at a time never goes quiet.
    qint64 lowSpeedBytes = 1024;
    std::chrono::seconds lowSpeedTime{60};
    int maxRedirects = 5;
    // The most libcurl receives and hands over at once.
    qint64 receiveBytes = qint64(256) << 10;
    // The body's pieces are gathered up to this size before each write to
    // the sink, so that the disk sees large writes. With receiveBytes it
    // bounds the memory a transfer takes, whatever the size or framing of
    // the body.
    qint64 readBytes = qint64(1) << 20;
    // A transfer that the line ends (a reset or early close, a time-out or
    // the low-speed rule, on a later try a refused or failed connection or a
    // host not found), or that gets a 502, 503 or 504, is tried this many
    // times more: after retryDelay, then each time twice as long, give or
    // take a tenth.
    int retries = 3;
    std::chrono::milliseconds retryDelay{1000};
    // How long one second of a server's Retry-After lasts. A wait of up to
    // 30 of them is honoured; a server that asks for a longer one gets no
    // more tries.
    std::chrono::milliseconds retryAfterSecond{1000};
    // Certificates (PEM) of authorities that https servers may chain to
    // besides those of the system's store, for a server whose certificate an
    // authority of one's own issued. The program sets none.
    QByteArray extraAuthorities;
};

// How a transfer ended, with the reason in the short words the download page
// shows, and after how many tries. A transfer that delivered the whole body
// has the kind Done.
class TransferResult
{
public:
    enum class Kind {
        Done,
        Busy,
        Cancelled,
        Http,
        Refused,
        HostNotFound,
        TimedOut,
        ClosedEarly,
        Write,
        Redirect,
        InvalidAnswer,
        // No secure connection to the server: its certificate was refused,
        // or the TLS handshake failed for another reason.
        Tls,
        // The proxy of the system's settings refused the request, or wants
        // credentials that it was not given or did not accept.
        Proxy,
        Network
    };

    TransferResult() = default;
    TransferResult(Kind kind, const QString &reason)
        : m_kind(kind)
        , m_reason(reason)
    {}

    Kind kind() const { return m_kind; }
    QString reason() const { return m_reason; }
    bool ok() const { return m_kind == Kind::Done; }
    explicit operator bool() const { return ok(); }
    // The requests made for the document, the first one included.
    int tries() const { return m_tries; }
    void setTries(int tries) { m_tries = tries; }

private:
    Kind m_kind = Kind::Done;
    QString m_reason;
    int m_tries = 1;
};

// The transfer control: one HTTP GET at a time, through the system's proxy
// settings. The transfer runs on a thread of the control's own and hands the
// body to a sink as it arrives; the caller waits in a nested event loop, so
// that timers and clicks are handled meanwhile.
class Inet : public QObject
{
    Q_OBJECT

public:
    explicit Inet(QObject *parent = nullptr);
    ~Inet() override;

    void setSettings(const InetSettings &settings);
    const InetSettings &settings() const { return m_settings; }

    // Fetches the document at url into sink and returns once the transfer has
    // ended, retries included. The sink's write() and startOver() run on the
    // transfer thread. A sink that refuses bytes ends the transfer with the
    // kind Write and its reason.
    TransferResult OpenURL(const QString &url, PackageSink &sink);

    // Runs step on the transfer thread and waits for it as OpenURL waits for
    // a transfer: the event loop runs, StillExecuting() is true, and Cancel()
    // reaches the sink, whose step decides what it still does. Returns what
    // step returned (false when the control went away first).
    bool runOnTransferThread(PackageSink &sink, const std::function<bool()> &step);

    // True exactly while a transfer or a step of this control is in progress
    // and not cancelled.
    bool StillExecuting() const;

    // Ends a transfer in progress, or asks the step in progress to stop; on
    // an idle control it does nothing. Never waits for the transfer thread.
    void Cancel();

private:
    struct Wait;
    class Worker;
    TransferResult wait(Wait &wait, const std::function<void()> &begin);
    void ended(quint64 id, const TransferResult &result);
    void stopWorker();
    // Tells the transfer thread to end the transfer of wait now.
    void stopTransfer(Wait &wait);

    InetSettings m_settings;
    std::unique_ptr<QThread> m_thread;
    Worker *m_worker = nullptr;
    Wait *m_wait = nullptr;
    quint64 m_lastId = 0;
};

} // namespace vantrel
