#pragma once

#include "platform/package_writer.h"
#include "platform/result.h"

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
    // The first try that brought bytes of the package before the line broke
    // is made again at once instead, after a random pause of between half
    // this and this.
    std::chrono::milliseconds quickRetryDelay{100};
    // Once this long has passed without a byte of the package, whatever the
    // tries and waits in it, no further try is made, and a try that has
    // brought no byte by then ends as timed out.
    std::chrono::milliseconds noProgressBudget{120'000};
    // How long one second of a server's Retry-After lasts. A wait of up to
    // 30 of them is honoured; a server that asks for a longer one gets no
    // more tries.
    std::chrono::milliseconds retryAfterSecond{1000};
    // Certificates (PEM) of authorities that https servers may chain to
    // besides those of the system's store, for a server whose certificate an
    // authority of one's own issued. The program sets none.
    QByteArray extraAuthorities;
};

// One exact range of a document, for Inet::OpenRange: its bytes first to
// last, of a document of length bytes whose bytes before first the sink holds
// already.
struct RangeRequest
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 length = 0;
    // What names the document: the request sends it as If-Range, and a 206
    // must carry it. Empty for the first range of a document, whose answer
    // gives it (a strong entity tag, or a Last-Modified a second or more
    // before the answer's Date); it stays empty when that answer gave none.
    QByteArray validator;
    // Set when the server sent the whole document instead of the range: the
    // sink then holds the document from its first byte.
    bool whole = false;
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

    // Fetches the document at url into sink and returns once the transfer has
    // ended, retries included, with the reason in the short words the
    // download page shows and the tries made. The sink's write() and
    // startOver() run on the transfer thread. A sink that refuses bytes ends
    // the transfer with its own result.
    Result OpenURL(const QString &url, PackageSink &sink);
    // Fetches the range that range names, as one request with one Range
    // (and If-Range where the validator is known), on the connection of the
    // transfers before it where the server keeps it open. A 206 is taken
    // only with exactly that range of a document of that length, under that
    // validator; a 200 is the whole document, which the sink then gets from
    // its first byte, as OpenURL would have given it. Any other 206, and a
    // 416, is left unread and the next try asks for the whole document. A
    // break asks for the rest of the range, as OpenURL asks for the rest of
    // a document. On return, range holds the validator and whether the
    // whole document came.
    Result OpenRange(const QString &url, RangeRequest &range, PackageSink &sink);

    // Runs step on the transfer thread and waits for it as OpenURL waits for
    // a transfer: the event loop runs, StillExecuting() is true, and Cancel()
    // reaches the sink, whose step decides what it still does. Returns what
    // step returned; cancelled when the step failed after a cancel, or the
    // control went away first.
    Result runOnTransferThread(PackageSink &sink, const std::function<Result()> &step);

    // True exactly while a transfer or a step of this control is in progress
    // and not cancelled.
    bool StillExecuting() const;

    // Ends a transfer in progress, or asks the step in progress to stop; on
    // an idle control it does nothing. Never waits for the transfer thread.
    void Cancel();

private:
    struct Wait;
    class Worker;
    // Checks url and runs get, which starts the transfer on the thread, as
    // one wait.
    Result transfer(
        const QString &url, PackageSink &sink,
        const std::function<void(Worker *worker, quint64 id, const QUrl &address, const std::atomic_bool *stop)> &get);
    Result wait(Wait &wait, const std::function<void()> &begin);
    void ended(quint64 id, const Result &result);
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
