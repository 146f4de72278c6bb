#include "platform/inet.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <new>
#include <optional>

namespace vantrel {

namespace {

// Bounds both Qt's socket-side buffer and each read into the body, so that a
// large package never sits in memory twice.
constexpr qint64 readChunkBytes = qint64(1) << 20;

constexpr int byteArrayDataType = 1;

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
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    return text.isEmpty() ? QStringLiteral("network error") : text;
}

void useSystemProxyOnce()
{
    static bool done = false;
    if (!done) {
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        done = true;
    }
}

} // namespace

TransferFailure::TransferFailure(Kind kind, const QString &reason)
    : Failure(reason.toStdString())
    , m_kind(kind)
    , m_reason(reason)
{}

// The state of one transfer. It lives in the stack frame of the OpenURL call
// that waits for it, so it stays valid for that call even when the control
// itself is destroyed during the wait.
struct Inet::Transfer
{
    using Kind = TransferFailure::Kind;

    explicit Transfer(Inet *owner)
        : owner(owner)
    {}

    void start(QNetworkAccessManager &manager, const QUrl &url);
    void takeMetaData();
    void readBody();
    void replyFinished();
    void finish(std::optional<TransferFailure> outcome);
    void fail(Kind kind, const QString &reason) { finish(TransferFailure(kind, reason)); }
    std::optional<TransferFailure> outcomeOfReply() const;

    Inet *owner;
    QEventLoop loop;
    QTimer idle;
    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply;
    QByteArray body;
    qint64 announcedLength = -1;
    bool keepBody = true;
    bool done = false;
    std::optional<TransferFailure> failure;
};

void Inet::Transfer::start(QNetworkAccessManager &manager, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(owner->m_settings.maxRedirects);
    // Naming an encoding ourselves stops Qt from decompressing on the fly: the
    // package is stored exactly as the server sent it, and Content-Length
    // stays comparable with the bytes received.
    request.setRawHeader("Accept-Encoding", "identity");

    reply.reset(manager.get(request));
    reply->setReadBufferSize(readChunkBytes);

    idle.setSingleShot(true);
    idle.setInterval(owner->m_settings.requestTimeout);
    // The context object is the loop in this frame, so no connection outlives it.
    QObject::connect(&idle, &QTimer::timeout, &loop, [this] { fail(Kind::TimedOut, QStringLiteral("timed out")); });
    QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, &loop, [this] { takeMetaData(); });
    QObject::connect(reply.data(), &QNetworkReply::redirected, &loop, [this] {
        idle.start();
        announcedLength = -1;
    });
    QObject::connect(reply.data(), &QNetworkReply::readyRead, &loop, [this] { readBody(); });
    QObject::connect(reply.data(), &QNetworkReply::finished, &loop, [this] { replyFinished(); });
    idle.start();
}

void Inet::Transfer::takeMetaData()
{
    if (done) {
        return;
    }
    idle.start();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    keepBody = !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    announcedLength = length.isValid() ? length.toLongLong() : -1;
    if (!keepBody || announcedLength < 0) {
        return;
    }
    if (announcedLength > owner->m_settings.maxBodyBytes) {
        fail(Kind::TooLarge, QStringLiteral("package too large"));
        return;
    }
    try {
        body.reserve(announcedLength);
    } catch (const std::bad_alloc &) {
        fail(Kind::TooLarge, QStringLiteral("package too large"));
    }
}

void Inet::Transfer::readBody()
{
    if (done) {
        return;
    }
    idle.start();
    if (!keepBody) {
        // An error page is not the package; only its status is reported.
        reply->skip(reply->bytesAvailable());
        return;
    }
    const qint64 limit = owner->m_settings.maxBodyBytes;
    try {
        while (reply->bytesAvailable() > 0) {
            const qint64 size = body.size();
            const qint64 chunk = std::min(reply->bytesAvailable(), readChunkBytes);
            if (size + chunk > limit) {
                fail(Kind::TooLarge, QStringLiteral("package too large"));
                return;
            }
            if (size + chunk > body.capacity()) {
                // Grow geometrically as QByteArray would, but never beyond the limit.
                body.reserve(std::min(limit, std::max(size + chunk, 2 * qint64(body.capacity()))));
            }
            body.resize(size + chunk);
            const qint64 got = reply->read(body.data() + size, chunk);
            body.resize(size + std::max<qint64>(got, 0));
            if (got <= 0) {
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        fail(Kind::TooLarge, QStringLiteral("package too large"));
    }
}

void Inet::Transfer::replyFinished()
{
    if (done) {
        return;
    }
    readBody();
    if (done) {
        return;
    }
    finish(outcomeOfReply());
}

std::optional<TransferFailure> Inet::Transfer::outcomeOfReply() const
{
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);

    switch (error) {
    case QNetworkReply::OperationCanceledError:
        return TransferFailure(Kind::Cancelled, QStringLiteral("cancelled"));
    case QNetworkReply::TooManyRedirectsError:
        return TransferFailure(Kind::Redirect, QStringLiteral("too many redirects"));
    case QNetworkReply::InsecureRedirectError:
        return TransferFailure(Kind::Redirect, QStringLiteral("insecure redirect refused"));
    default:
        break;
    }
    if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300)) {
        return TransferFailure(
            Kind::Http,
            httpReason(status.toInt(), reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
    }
    switch (error) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::ConnectionRefusedError:
        return TransferFailure(Kind::Refused, QStringLiteral("connection refused"));
    case QNetworkReply::HostNotFoundError:
        return TransferFailure(Kind::HostNotFound, QStringLiteral("host not found"));
    case QNetworkReply::TimeoutError:
        return TransferFailure(Kind::TimedOut, QStringLiteral("timed out"));
    case QNetworkReply::RemoteHostClosedError:
        return TransferFailure(Kind::ClosedEarly, QStringLiteral("connection closed early"));
    default:
        return TransferFailure(Kind::Network, shortText(reply->errorString()));
    }
    // Qt ends a reply as a success when the server closes the connection in
    // the middle of the body, so a short body is only known by its length. A
    // chunked body has none: cut off at a moment when the close is read
    // together with the last data, it comes back as complete.
    if (announcedLength >= 0 && body.size() < announcedLength) {
        return TransferFailure(Kind::ClosedEarly, QStringLiteral("connection closed early"));
    }
    return std::nullopt;
}

// Decides the outcome once. The reply is released here rather than with the
// frame: it is a child of the control's manager, so it must not outlive the
// control, and the frame may.
void Inet::Transfer::finish(std::optional<TransferFailure> outcome)
{
    if (done) {
        return;
    }
    done = true;
    failure = std::move(outcome);
    idle.stop();
    if (owner->m_current == this) {
        owner->m_current = nullptr;
    }
    if (reply && reply->isRunning()) {
        // Emits finished at once; the handler sees done and does nothing.
        reply->abort();
    }
    reply.reset();
    loop.quit();
}

Inet::Inet(QObject *parent)
    : QObject(parent)
{}

Inet::~Inet()
{
    if (m_current) {
        // The OpenURL call waiting for it is further up the stack; it wakes
        // up with this outcome and touches nothing of the control.
        m_current->fail(TransferFailure::Kind::Cancelled, QStringLiteral("cancelled"));
    }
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

QByteArray Inet::OpenURL(const QString &url, int dataType)
{
    using Kind = TransferFailure::Kind;
    if (m_current) {
        throw TransferFailure(Kind::Busy, QStringLiteral("busy"));
    }
    if (dataType != byteArrayDataType) {
        throw Failure("unsupported data type");
    }
    const QUrl address(url);
    if (!address.isValid() || address.isRelative()) {
        throw TransferFailure(Kind::Network, QStringLiteral("invalid address"));
    }
    if (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")) {
        throw TransferFailure(Kind::Network, QStringLiteral("unsupported protocol"));
    }
    if (!m_manager) {
        useSystemProxyOnce();
        m_manager = std::make_unique<QNetworkAccessManager>();
    }

    Transfer transfer(this);
    m_current = &transfer;
    try {
        transfer.start(*m_manager, address);
    } catch (...) {
        transfer.finish(std::nullopt);
        throw;
    }
    if (!transfer.done) {
        transfer.loop.exec();
    }
    // Only a loop ended from outside, such as the application quitting, gets
    // here undecided; the control is then still alive, since its destructor
    // always decides the current transfer.
    if (!transfer.done) {
        transfer.fail(Kind::Cancelled, QStringLiteral("cancelled"));
    }
    if (transfer.failure) {
        throw *transfer.failure;
    }
    return std::move(transfer.body);
}

bool Inet::StillExecuting() const
{
    return m_current != nullptr;
}

void Inet::Cancel()
{
    if (m_current) {
        m_current->fail(TransferFailure::Kind::Cancelled, QStringLiteral("cancelled"));
    }
}

} // namespace vantrel
