#include "platform/inet.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include <QThread>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace vantrel {

namespace {

QString standardReasonPhrase(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 410:
        return QStringLiteral("Gone");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return {};
    }
}

QString httpReason(int status, const QString &phrase)
{
    const QString text = phrase.trimmed().isEmpty() ? standardReasonPhrase(status) : phrase.trimmed();
    return text.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : QStringLiteral("HTTP %1 %2").arg(status).arg(text);
}

QString shortText(const QString &errorString)
{
    QString text = errorString.trimmed();
    // "Connection closed" reads as "connection closed"; "SSL handshake
    // failed" keeps its capitals.
    if (!text.isEmpty() && (text.size() < 2 || !text[1].isUpper())) {
        text[0] = text[0].toLower();
    }
    return text.isEmpty() ? QStringLiteral("network error") : text;
}

const QString invalidAnswer = QStringLiteral("the server's answer was not valid HTTP");

// Why the server's certificate was refused, in the download page's words.
// A chain that leads to no trusted authority vouches for nothing, so that is
// named first; a certificate for another host is not the server's at all,
// whatever its dates.
QString certificateReason(const QList<QSslError> &errors)
{
    const auto any = [&errors](std::initializer_list<QSslError::SslError> kinds) {
        return std::any_of(errors.begin(), errors.end(), [kinds](const QSslError &error) {
            return std::find(kinds.begin(), kinds.end(), error.error()) != kinds.end();
        });
    };
    if (any({QSslError::UnableToGetIssuerCertificate, QSslError::UnableToGetLocalIssuerCertificate,
             QSslError::UnableToVerifyFirstCertificate, QSslError::SelfSignedCertificate,
             QSslError::SelfSignedCertificateInChain, QSslError::UnableToDecryptCertificateSignature,
             QSslError::UnableToDecodeIssuerPublicKey, QSslError::CertificateSignatureFailed,
             QSslError::InvalidCaCertificate, QSslError::PathLengthExceeded, QSslError::InvalidPurpose,
             QSslError::CertificateUntrusted, QSslError::CertificateRejected, QSslError::SubjectIssuerMismatch,
             QSslError::AuthorityIssuerSerialNumberMismatch, QSslError::CertificateBlacklisted})) {
        return QStringLiteral("the server's certificate is not trusted");
    }
    if (any({QSslError::HostNameMismatch})) {
        return QStringLiteral("the server's certificate is for another host");
    }
    if (any({QSslError::CertificateExpired})) {
        return QStringLiteral("the server's certificate has expired");
    }
    if (any({QSslError::CertificateNotYetValid})) {
        return QStringLiteral("the server's certificate is not valid yet");
    }
    if (any({QSslError::CertificateRevoked})) {
        return QStringLiteral("the server's certificate has been revoked");
    }
    if (any({QSslError::NoPeerCertificate})) {
        return QStringLiteral("the server sent no certificate");
    }
    return QStringLiteral("the server's certificate was refused");
}

// The redirects that Qt follows by itself when the answer names a Location.
bool isFollowedRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

} // namespace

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
    TransferResult result;
};

// Lives on the transfer thread: the network access manager, the reply, its
// idle timer and the read buffer. Every member is touched on that thread only.
class Inet::Worker : public QObject
{
public:
    using Kind = TransferResult::Kind;
    using Report = std::function<void(quint64, const TransferResult &)>;

    explicit Worker(Report report)
        : m_report(std::move(report))
    {
        m_idle.setSingleShot(true);
        QObject::connect(&m_idle, &QTimer::timeout, this,
                         [this] { fail(Kind::TimedOut, QStringLiteral("timed out")); });
        QObject::connect(&m_lowSpeed, &QTimer::timeout, this, [this] { checkSpeed(); });
    }

    void start(quint64 id, const QUrl &url, const InetSettings &settings, PackageSink *sink);
    void runStep(quint64 id, const std::function<bool()> &step);
    // Ends the transfer id, if it still runs, as cancelled.
    void abort(quint64 id);

private:
    void takeMetaData();
    void checkSpeed();
    void readBody();
    void replyFinished();
    void finish(const TransferResult &result);
    void fail(Kind kind, const QString &reason) { finish(TransferResult(kind, reason)); }
    TransferResult outcomeOfReply() const;
    // The server's answer with this status, in its own words where it gave some.
    TransferResult httpAnswer(int code) const;

    Report m_report;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> m_reply;
    QTimer m_idle{this};
    QTimer m_lowSpeed{this};
    QByteArray m_buffer;
    // What was wrong with the server's certificate, as Qt reported it before
    // it ended the handshake.
    QList<QSslError> m_sslErrors;
    PackageSink *m_sink = nullptr;
    quint64 m_id = 0;
    qint64 m_announcedLength = -1;
    qint64 m_received = 0;
    qint64 m_lowSpeedBytes = 0;
    qint64 m_windowBytes = 0;
    // The reply's status is that of an earlier hop: a redirect was followed
    // and no answer to the new request has arrived yet.
    bool m_statusOfEarlierHop = false;
};

void Inet::Worker::start(quint64 id, const QUrl &url, const InetSettings &settings, PackageSink *sink)
{
    m_id = id;
    m_sink = sink;
    m_announcedLength = -1;
    m_received = 0;
    m_lowSpeedBytes = settings.lowSpeedBytes;
    m_windowBytes = 0;
    m_statusOfEarlierHop = false;
    m_sslErrors.clear();
    if (!m_manager) {
        m_manager = std::make_unique<QNetworkAccessManager>();
    }
    const qint64 readBytes = std::max<qint64>(settings.readBytes, 4096);
    if (m_buffer.size() != readBytes) {
        m_buffer.resize(readBytes);
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(settings.maxRedirects);
    // Naming an encoding ourselves stops Qt from decompressing on the fly: the
    // package is stored exactly as the server sent it, and Content-Length
    // stays comparable with the bytes received.
    request.setRawHeader("Accept-Encoding", "identity");

    m_reply.reset(m_manager->get(request));
    // Qt's own buffer for the body holds at most this much; the socket is not
    // read further until the body has been taken out of it.
    m_reply->setReadBufferSize(readBytes);

    m_idle.setInterval(settings.requestTimeout);
    m_lowSpeed.setInterval(settings.requestTimeout);
    QNetworkReply *reply = m_reply.data();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this] { takeMetaData(); });
    QObject::connect(reply, &QNetworkReply::redirected, this, [this, reply, readBytes] {
        m_idle.start();
        m_lowSpeed.stop();
        m_announcedLength = -1;
        m_statusOfEarlierHop = true;
        // Qt sends the request for the new address through a new HTTP-thread
        // delegate, which starts without a limit: a body after a redirect would
        // be read as fast as it arrives, whatever this thread takes out. That
        // request is queued before this signal, so a limit queued now reaches
        // its delegate right after the request starts and before any body.
        QMetaObject::invokeMethod(
            reply, [reply, readBytes] { reply->setReadBufferSize(readBytes); }, Qt::QueuedConnection);
    });
    // Nothing ignores these errors: the handshake then fails, and they say why.
    QObject::connect(reply, &QNetworkReply::sslErrors, this,
                     [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this] { readBody(); });
    QObject::connect(reply, &QNetworkReply::finished, this, [this] { replyFinished(); });
    m_idle.start();
}

void Inet::Worker::runStep(quint64 id, const std::function<bool()> &step)
{
    const bool ok = step();
    m_report(id, ok ? TransferResult() : TransferResult(Kind::Write, QString()));
}

void Inet::Worker::abort(quint64 id)
{
    if (m_reply && m_id == id) {
        fail(Kind::Cancelled, QStringLiteral("cancelled"));
    }
}

void Inet::Worker::takeMetaData()
{
    if (!m_reply) {
        return;
    }
    m_idle.start();
    m_statusOfEarlierHop = false;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_announcedLength = length.isValid() ? length.toLongLong() : -1;
    // An error page is not the package, and its status is all that is
    // reported: the transfer ends now rather than reading the page, which a
    // hostile server never ends. A redirect that Qt follows, or fails to
    // follow, ends in a later signal.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();
    const bool followed = isFollowedRedirect(code) && m_reply->hasRawHeader("Location");
    if (status.isValid() && (code < 200 || code >= 300) && !followed) {
        finish(outcomeOfReply());
        return;
    }
    m_windowBytes = 0;
    m_lowSpeed.start();
}

void Inet::Worker::checkSpeed()
{
    if (m_windowBytes < m_lowSpeedBytes) {
        fail(Kind::TimedOut, QStringLiteral("timed out"));
        return;
    }
    m_windowBytes = 0;
}

void Inet::Worker::readBody()
{
    if (!m_reply) {
        return;
    }
    m_idle.start();
    // Each piece goes to the sink as soon as it has been read, so the body
    // is never held here beyond one buffer.
    while (m_reply && m_reply->bytesAvailable() > 0) {
        const qint64 got = m_reply->read(m_buffer.data(), m_buffer.size());
        if (got <= 0) {
            break;
        }
        if (!m_sink->write(m_buffer.constData(), got)) {
            fail(Kind::Write, m_sink->errorString());
            return;
        }
        m_received += got;
        m_windowBytes += got;
    }
}

void Inet::Worker::replyFinished()
{
    if (!m_reply) {
        return;
    }
    readBody();
    if (!m_reply) {
        return;
    }
    finish(outcomeOfReply());
}

TransferResult Inet::Worker::outcomeOfReply() const
{
    const QNetworkReply::NetworkError error = m_reply->error();
    // After a followed redirect Qt keeps the status of the redirect until
    // the new address answers; a failure to reach that address is the
    // reason, not the redirect.
    const QVariant status
        = m_statusOfEarlierHop ? QVariant() : m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int code = status.toInt();

    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return TransferResult(Kind::Cancelled, QStringLiteral("cancelled"));
    case QNetworkReply::TooManyRedirectsError:
        return TransferResult(Kind::Redirect, QStringLiteral("too many redirects"));
    case QNetworkReply::InsecureRedirectError:
        return TransferResult(Kind::Redirect, QStringLiteral("insecure redirect refused"));
    case QNetworkReply::ProtocolUnknownError:
        // Qt gives this one error for a Location that is not an http or
        // https address (file:, ftp:, data:) and for one it cannot parse.
        // A redirect with no Location at all is reported by its status.
        if (isFollowedRedirect(code) && m_reply->hasRawHeader("Location")) {
            return TransferResult(Kind::Redirect, QStringLiteral("redirect to an unsupported address"));
        }
        break;
    default:
        break;
    }
    if (status.isValid() && (code < 100 || code > 599)) {
        return TransferResult(Kind::InvalidAnswer, invalidAnswer);
    }
    if (status.isValid() && (code < 200 || code >= 300)) {
        return httpAnswer(code);
    }
    if (code == 204 || code == 205) {
        // These answers never have a body, so Qt drops whatever follows
        // their head; one that announces a body is not valid HTTP, and one
        // that does not is still no package.
        if (m_reply->hasRawHeader("Content-Length") || m_reply->hasRawHeader("Transfer-Encoding")) {
            return TransferResult(Kind::InvalidAnswer, invalidAnswer);
        }
        return httpAnswer(code);
    }
    switch (error) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
        return TransferResult(Kind::Refused, QStringLiteral("connection refused"));
    case QNetworkReply::HostNotFoundError:
        return TransferResult(Kind::HostNotFound, QStringLiteral("host not found"));
    case QNetworkReply::TimeoutError:
        return TransferResult(Kind::TimedOut, QStringLiteral("timed out"));
    case QNetworkReply::SslHandshakeFailedError:
        // The library's own text names its internals ("error:0A00010B:SSL
        // routines::wrong version number"); without certificate errors the
        // server most likely does not speak TLS on that port.
        return TransferResult(Kind::Tls, m_sslErrors.isEmpty()
                                             ? QStringLiteral("the secure connection could not be set up")
                                             : certificateReason(m_sslErrors));
    case QNetworkReply::RemoteHostClosedError:
        // Qt reads a status line that is not HTTP's (an HTTP/0.9 body, or
        // garbage) as the connection ending before any answer, which is
        // just as little a valid answer.
        if (!status.isValid()) {
            return TransferResult(Kind::InvalidAnswer, invalidAnswer);
        }
        return TransferResult(Kind::ClosedEarly, QStringLiteral("connection closed early"));
    default:
        return TransferResult(Kind::Network, shortText(m_reply->errorString()));
    }
    // Qt ends a reply as a success when the server closes the connection in
    // the middle of the body, so a short body is only known by its length. A
    // chunked body has none: cut off at a moment when the close is read
    // together with the last data, it comes back as complete.
    if (m_announcedLength >= 0 && m_received < m_announcedLength) {
        return TransferResult(Kind::ClosedEarly, QStringLiteral("connection closed early"));
    }
    return TransferResult();
}

TransferResult Inet::Worker::httpAnswer(int code) const
{
    return TransferResult(Kind::Http,
                          httpReason(code, m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
}

// Decides the outcome once and releases the reply, which is a child of this
// thread's manager.
void Inet::Worker::finish(const TransferResult &result)
{
    if (!m_reply) {
        return;
    }
    m_idle.stop();
    m_lowSpeed.stop();
    QNetworkReply *reply = m_reply.data();
    QObject::disconnect(reply, nullptr, this, nullptr);
    if (reply->isRunning()) {
        reply->abort();
    }
    m_reply.reset();
    m_sink = nullptr;
    m_report(m_id, result);
}

Inet::Inet(QObject *parent)
    : QObject(parent)
{}

Inet::~Inet()
{
    if (m_wait) {
        // The call waiting for it is further up the stack; it wakes up with
        // this outcome and touches nothing of the control.
        m_wait->sink->cancel();
        m_wait->orphaned = true;
        m_wait->cancelled = true;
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
    // Whatever the thread still does for a transfer ends before the sink,
    // which the waiting caller owns, can go away.
    const quint64 id = m_lastId;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, id] { worker->abort(id); }, Qt::BlockingQueuedConnection);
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

int Inet::RequestTimeout() const
{
    return int(std::chrono::duration_cast<std::chrono::seconds>(m_settings.requestTimeout).count());
}

int Inet::RemotePort() const
{
    return 80;
}

void Inet::ended(quint64 id, const TransferResult &result)
{
    if (!m_wait || m_wait->id != id || m_wait->done) {
        return;
    }
    m_wait->done = true;
    m_wait->result = result;
    m_wait->loop.quit();
}

TransferResult Inet::wait(Wait &wait, const std::function<void()> &begin)
{
    if (!m_thread) {
        m_thread = std::make_unique<QThread>();
        m_thread->setObjectName(QStringLiteral("vantrel transfer"));
        // The report is queued to this control: it arrives in the waiting
        // loop, and is dropped if the control is gone by then.
        m_worker = new Worker([this](quint64 id, const TransferResult &result) {
            QMetaObject::invokeMethod(
                this, [this, id, result] { ended(id, result); }, Qt::QueuedConnection);
        });
        m_worker->moveToThread(m_thread.get());
        m_thread->start();
    }
    wait.id = ++m_lastId;
    m_wait = &wait;
    begin();
    wait.loop.exec();
    if (wait.orphaned) {
        return TransferResult(TransferResult::Kind::Cancelled, QStringLiteral("cancelled"));
    }
    if (!wait.done) {
        // Only a loop ended from outside, such as the application quitting,
        // gets here undecided: the thread is told to stop, and waited for.
        wait.sink->cancel();
        wait.cancelled = true;
        const quint64 id = wait.id;
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, id] { worker->abort(id); }, Qt::BlockingQueuedConnection);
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
        return TransferResult(TransferResult::Kind::Cancelled, QStringLiteral("cancelled"));
    }
    return wait.result;
}

TransferResult Inet::OpenURL(const QString &url, PackageSink &sink)
{
    using Kind = TransferResult::Kind;
    if (m_wait) {
        return TransferResult(Kind::Busy, QStringLiteral("busy"));
    }
    const QUrl address(url);
    if (!address.isValid() || address.isRelative()) {
        return TransferResult(Kind::Network, QStringLiteral("invalid address"));
    }
    if (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")) {
        return TransferResult(Kind::Network, QStringLiteral("unsupported protocol"));
    }
    Wait transfer;
    transfer.sink = &sink;
    return wait(transfer, [&] {
        QMetaObject::invokeMethod(
            m_worker,
            [worker = m_worker, id = transfer.id, address, settings = m_settings, sink = &sink] {
                worker->start(id, address, settings, sink);
            },
            Qt::QueuedConnection);
    });
}

bool Inet::runOnTransferThread(PackageSink &sink, const std::function<bool()> &step)
{
    if (m_wait) {
        return false;
    }
    Wait running;
    running.sink = &sink;
    const TransferResult result = wait(running, [&] {
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, id = running.id, &step] { worker->runStep(id, step); }, Qt::QueuedConnection);
    });
    // A cancel during the step is for the step to honour; its own answer
    // says what happened.
    return !running.orphaned && running.done && running.result.ok();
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
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, id = m_wait->id] { worker->abort(id); }, Qt::QueuedConnection);
}

} // namespace vantrel
