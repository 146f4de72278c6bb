#include "platform/http_transfer.h"

#include "vantrel/config.h"

#include <QByteArrayList>
#include <QByteArrayView>
#include <QDateTime>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QRandomGenerator>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace vantrel {

namespace {

using Kind = Result::Kind;
using Clock = std::chrono::steady_clock;

// Every head of one transfer together: interim answers, redirects and
// trailers count too, so that no stream of header lines goes on for ever.
constexpr qint64 maxHeadBytes = 64 * 1024;
// The most of a server's reason phrase that reaches the page.
constexpr qsizetype maxPhraseLength = 100;

const QString invalidAnswer = QStringLiteral("the server's answer was not valid HTTP");
const QString headTooLong = QStringLiteral("the server's answer has too long a head");
const QString closedEarly = QStringLiteral("connection closed early");
const QString noAnswer = QStringLiteral("the server closed without answering");
const QString timedOut = QStringLiteral("timed out");
const QString tooSlow = QStringLiteral("too slow");
const QString proxyWantsCredentials = QStringLiteral("the proxy wants credentials");
const QString insecureRedirect = QStringLiteral("insecure redirect refused");
const QString unsupportedRedirect = QStringLiteral("redirect to an unsupported address");
const QString noSecureConnection = QStringLiteral("the secure connection could not be set up");
const QString notContinued = QStringLiteral("the server did not resume the download");

// The longest wait between tries that a server's Retry-After may ask for, in
// seconds.
constexpr qint64 maxRetryAfterSeconds = 30;

#ifdef Q_OS_WIN
constexpr long connectionRefused = WSAECONNREFUSED;
#else
constexpr long connectionRefused = ECONNREFUSED;
#endif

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

// The server's reason phrase as the page may show it. HTTP defines its bytes
// as Latin-1; control and format characters (NUL, ESC, C1 controls, soft
// hyphens) go, and a long phrase is cut after a word, so that no server
// decides how much text the page lays out.
QString cleanPhrase(QByteArrayView raw)
{
    QString text = QString::fromLatin1(raw.first(std::min<qsizetype>(raw.size(), 4 * maxPhraseLength)));
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    text = text.simplified();
    if (text.size() > maxPhraseLength) {
        text.truncate(maxPhraseLength);
        const qsizetype space = text.lastIndexOf(u' ');
        if (space > maxPhraseLength / 2) {
            text.truncate(space);
        }
        text += QChar(0x2026);
    }
    return text;
}

QString httpReason(int status, const QString &phrase)
{
    const QString text = phrase.isEmpty() ? standardReasonPhrase(status) : phrase;
    return text.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : QStringLiteral("HTTP %1 %2").arg(status).arg(text);
}

// libcurl's own words, as a reason on the page: "Send failure: Broken pipe"
// reads as "send failure: Broken pipe".
QString shortText(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty() && (text.size() < 2 || !text[1].isUpper())) {
        text[0] = text[0].toLower();
    }
    return text.isEmpty() ? QStringLiteral("network error") : text;
}

// The verification results of OpenSSL (X509_V_ERR_*) that libcurl reports
// through CURLINFO_SSL_VERIFYRESULT; their values are OpenSSL's ABI.
enum OpenSslVerifyResult : long {
    // libcurl's mark until the chain's result is read, after its own check
    // of the host name.
    notReadYet = 1,
    unableToGetIssuer = 2,
    signatureFailure = 7,
    notYetValid = 9,
    expired = 10,
    selfSigned = 18,
    selfSignedInChain = 19,
    unableToGetLocalIssuer = 20,
    unableToVerifyLeaf = 21,
    revoked = 23,
    invalidAuthority = 24,
    pathTooLong = 25,
    invalidPurpose = 26,
    untrusted = 27,
    rejected = 28,
};

#ifdef Q_OS_WIN
// Schannel reports no verification result, only its status names in the
// text: the reason they give, or none when the text names no certificate
// fault.
std::optional<QString> schannelCertificateReason(const QString &text)
{
    const auto names = [&text](std::initializer_list<const char *> words) {
        return std::any_of(words.begin(), words.end(),
                           [&text](const char *word) { return text.contains(QLatin1String(word)); });
    };
    if (names({"UNTRUSTED_ROOT", "PARTIAL_CHAIN", "CERT_E_CHAINING", "CERT_E_UNTRUSTEDROOT"})) {
        return QStringLiteral("the server's certificate is not trusted");
    }
    if (names({"WRONG_PRINCIPAL", "CERT_E_CN_NO_MATCH", "CertGetNameString", "name verification"})) {
        return QStringLiteral("the server's certificate is for another host");
    }
    if (names({"NOT_TIME_VALID", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED"})) {
        return QStringLiteral("the server's certificate has expired or is not valid yet");
    }
    if (names({"IS_REVOKED", "CRYPT_E_REVOKED"})) {
        return QStringLiteral("the server's certificate has been revoked");
    }
    return std::nullopt;
}
#endif

// Why the server's certificate was refused, in the download page's words. A
// chain that leads to no trusted authority vouches for nothing, so that is
// named first; a certificate for another host is not the server's at all.
QString certificateReason(long verifyResult, const QString &text)
{
    switch (verifyResult) {
    case unableToGetIssuer:
    case signatureFailure:
    case selfSigned:
    case selfSignedInChain:
    case unableToGetLocalIssuer:
    case unableToVerifyLeaf:
    case invalidAuthority:
    case pathTooLong:
    case invalidPurpose:
    case untrusted:
    case rejected:
        return QStringLiteral("the server's certificate is not trusted");
    case expired:
        return QStringLiteral("the server's certificate has expired");
    case notYetValid:
        return QStringLiteral("the server's certificate is not valid yet");
    case revoked:
        return QStringLiteral("the server's certificate has been revoked");
    default:
        break;
    }
#ifdef Q_OS_WIN
    return schannelCertificateReason(text).value_or(QStringLiteral("the server's certificate was refused"));
#else
    // The chain passed the handshake; libcurl's own check of the host name,
    // which comes before the chain's result is read, refused it.
    Q_UNUSED(text);
    return verifyResult == notReadYet ? QStringLiteral("the server's certificate is for another host")
                                      : QStringLiteral("the server's certificate was refused");
#endif
}

// The scheme a Location names, in lower case, or nothing for a relative
// reference, which keeps the scheme of the address it answers.
QByteArray schemeOf(QByteArrayView location)
{
    const qsizetype colon = location.indexOf(':');
    if (colon <= 0) {
        return {};
    }
    const QByteArrayView scheme = location.first(colon);
    const bool valid = std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
               || c == '.';
    });
    return valid ? scheme.toByteArray().toLower() : QByteArray();
}

struct ProxyChoice
{
    QByteArray address; // empty: straight to the server
    QByteArray user;
    QByteArray password;
};

// The proxy that the system's settings give for url: the environment or
// the desktop's settings on Linux, the system's settings (with PAC) on
// Windows. A proxy cannot reach this machine's loopback, so, as in Qt's own
// requests, loopback addresses are never sent to one.
ProxyChoice systemProxyFor(const QUrl &url)
{
    const QString host = url.host();
    if (host == QLatin1String("localhost") || host.startsWith(QLatin1String("localhost."))
        || QHostAddress(host).isLoopback()) {
        return {};
    }
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        QUrl address;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
            return {};
        case QNetworkProxy::HttpProxy:
            address.setScheme(QStringLiteral("http"));
            break;
        case QNetworkProxy::Socks5Proxy:
            // The proxy resolves the server's name, as a browser lets it.
            address.setScheme(QStringLiteral("socks5h"));
            break;
        default:
            continue;
        }
        address.setHost(proxy.hostName());
        address.setPort(proxy.port());
        return {address.toEncoded(), proxy.user().toUtf8(), proxy.password().toUtf8()};
    }
    return {};
}

// A number of decimal digits and nothing else, as HTTP writes lengths and
// offsets; nothing for any other text or for one too large to hold.
std::optional<qint64> decimal(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18) {
        return std::nullopt;
    }
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// An HTTP date, in any of the three forms that HTTP allows, in seconds since
// 1970.
std::optional<qint64> httpDate(const QByteArray &text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const time_t seconds = curl_getdate(text.constData(), nullptr);
    return seconds == time_t(-1) ? std::nullopt : std::optional<qint64>(qint64(seconds));
}

// A strong entity tag, the only kind that If-Range may carry: a quoted string
// of the characters that HTTP allows in one, without the W/ of a weak tag.
bool isStrongTag(QByteArrayView tag)
{
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') {
        return false;
    }
    return std::all_of(tag.begin() + 1, tag.end() - 1, [](char c) {
        const auto byte = uchar(c);
        return byte == 0x21 || (byte >= 0x23 && byte != 0x7f);
    });
}

// The bytes that a Content-Range names: "bytes first-last/length".
struct ByteRange
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 length = 0;
};

std::optional<ByteRange> byteRange(QByteArrayView value)
{
    constexpr QByteArrayView unit = "bytes ";
    if (value.size() <= unit.size() || value.first(unit.size()).compare(unit, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    const QByteArrayView range = value.sliced(unit.size()).trimmed();
    const qsizetype dash = range.indexOf('-');
    const qsizetype slash = range.indexOf('/');
    if (dash < 0 || slash < dash) {
        return std::nullopt;
    }
    const std::optional<qint64> first = decimal(range.first(dash));
    const std::optional<qint64> last = decimal(range.sliced(dash + 1, slash - dash - 1));
    const std::optional<qint64> length = decimal(range.sliced(slash + 1));
    if (!first || !last || !length || *first > *last || *last >= *length) {
        return std::nullopt;
    }
    return ByteRange{*first, *last, *length};
}

// The fields of one answer's head that the transfer reads, each the first of
// its name.
struct AnswerHead
{
    int status = 0;
    QString phrase;
    QByteArray location;
    QByteArray entityTag;
    QByteArray lastModified;
    QByteArray date;
    QByteArray contentLength;
    QByteArray contentRange;
    QByteArray contentType;
    QByteArray retryAfter;

    // Where the value of the header field called name goes; nothing for a
    // field that is not read.
    QByteArray *field(QByteArrayView name)
    {
        static constexpr std::pair<const char *, QByteArray AnswerHead::*> fields[] = {
            {"Location", &AnswerHead::location},
            {"ETag", &AnswerHead::entityTag},
            {"Last-Modified", &AnswerHead::lastModified},
            {"Date", &AnswerHead::date},
            {"Content-Length", &AnswerHead::contentLength},
            {"Content-Range", &AnswerHead::contentRange},
            {"Content-Type", &AnswerHead::contentType},
            {"Retry-After", &AnswerHead::retryAfter},
        };
        for (const auto &[fieldName, member] : fields) {
            if (name.compare(QByteArrayView(fieldName), Qt::CaseInsensitive) == 0) {
                return &(this->*member);
            }
        }
        return nullptr;
    }
};

// The wait that an answer's Retry-After asks for, in seconds: a number of
// them, or a date, counted from the answer's own date where it gives one, so
// that the two machines' clocks need not agree.
std::optional<qint64> retryAfterSeconds(const AnswerHead &head)
{
    const QByteArray &value = head.retryAfter;
    if (!value.isEmpty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return decimal(value).value_or(std::numeric_limits<qint64>::max());
    }
    const std::optional<qint64> until = httpDate(value);
    if (!until) {
        return std::nullopt;
    }
    const qint64 from = httpDate(head.date).value_or(QDateTime::currentSecsSinceEpoch());
    return std::max<qint64>(0, *until - from);
}

// What the tries of one transfer know of the document, from one try to the
// next.
struct Document
{
    // The If-Range validator of the answer whose bytes the sink holds: its
    // strong entity tag, or its Last-Modified date where that is a strong
    // validator. Empty when a retry has to ask for the whole document.
    QByteArray validator;
    bool validatorIsTag = false;
    // The document's whole length; -1 when its answer did not give it.
    qint64 length = -1;
    // Bytes of the document that the sink holds.
    qint64 kept = 0;

    bool resumable() const { return !validator.isEmpty() && kept > 0 && kept < length; }

    // Takes the validator and the length of an answer that carries the
    // document from its first byte. A weak tag is no validator, nor is a
    // date where a tag was given (If-Range may carry a date only without
    // one), nor a date within a second of the answer's own, which a change in
    // that same second would not move.
    void takeFrom(const AnswerHead &head)
    {
        validator.clear();
        validatorIsTag = false;
        length = decimal(head.contentLength).value_or(-1);
        if (!head.entityTag.isEmpty()) {
            if (isStrongTag(head.entityTag)) {
                validator = head.entityTag;
                validatorIsTag = true;
            }
            return;
        }
        const std::optional<qint64> modified = httpDate(head.lastModified);
        const std::optional<qint64> answered = httpDate(head.date);
        if (modified && answered && *answered - *modified >= 1) {
            validator = head.lastModified;
        }
    }

    // True when a 206 with head carries exactly the rest of this document:
    // one range, from the first byte not kept to the end of the same length,
    // under the same validator where it names one.
    bool continuedBy(const AnswerHead &head) const
    {
        if (head.contentType.trimmed().toLower().startsWith("multipart/")) {
            return false;
        }
        const std::optional<ByteRange> range = byteRange(head.contentRange);
        if (!range || range->first != kept || range->length != length || range->last != length - 1) {
            return false;
        }
        if (!head.contentLength.isEmpty() && decimal(head.contentLength) != length - kept) {
            return false;
        }
        const QByteArray &named = validatorIsTag ? head.entityTag : head.lastModified;
        return named.isEmpty() || named == validator;
    }
};

// Whether, and how soon, a try that ended so may be followed by another.
enum class Retry { No, Later, AtOnce };

} // namespace

struct HttpTransfer::Handles
{
    // Read by wake() on another thread; set once by prepare().
    std::atomic<CURLM *> multi = nullptr;
    CURL *easy = nullptr;
    char errors[CURL_ERROR_SIZE] = {};
    // The body's pieces on their way to the sink; kept, with its capacity,
    // from one transfer to the next.
    std::vector<char> gathered;

    // Nothing to clean up before prepare(), and nothing of libcurl loaded
    // for it.
    ~Handles()
    {
        if (easy) {
            curl_easy_cleanup(easy);
        }
        if (CURLM *handle = multi) {
            curl_multi_cleanup(handle);
        }
    }
};

// One try of a transfer: what the answers so far have said, and the body
// gathered for the sink. libcurl calls it back on the transfer thread.
class HttpTransfer::Run
{
public:
    Run(Handles &handles, const InetSettings &settings, PackageSink &sink, Document &document, bool laterTry,
        const ProxyChoice &proxy)
        : m_handles(handles)
        , m_settings(settings)
        , m_sink(sink)
        , m_document(document)
        , m_ranged(document.resumable())
        , m_laterTry(laterTry)
        , m_proxy(proxy)
#ifdef Q_OS_WIN
        // Corporate proxies expect the signed-in user's own credentials,
        // which Windows offers for Negotiate and NTLM when both names are
        // empty.
        , m_proxyNegotiates(!proxy.address.isEmpty())
#else
        , m_proxyNegotiates(false)
#endif
        , m_started(Clock::now())
        , m_lastData(m_started)
    {
        m_handles.gathered.clear();
        m_handles.gathered.reserve(size_t(m_settings.readBytes + m_settings.receiveBytes));
    }

    // Sends the request for url and runs it until it ends; once stop is set
    // and the multi handle woken, it ends as cancelled.
    Result perform(const QUrl &url, const std::atomic_bool &stop);

    // How long to wait before the next try, the tried-th having ended so;
    // nothing when this ending is not one to try again.
    std::optional<std::chrono::milliseconds> nextTryAfter(int tried) const;

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *run)
    {
        return static_cast<Run *>(run)->header(QByteArrayView(data, qsizetype(size * count)));
    }
    static size_t onBody(char *data, size_t size, size_t count, void *run)
    {
        return static_cast<Run *>(run)->body(data, size * count);
    }
    static int onConnected(void *run, char *, char *, int, int)
    {
        static_cast<Run *>(run)->m_connected = true;
        return CURL_PREREQFUNC_OK;
    }

    void configure(const QUrl &url, const QByteArray &address, const QByteArray &userAgent, curl_slist *headers);
    // The moment by which something must happen, or the try ends as timed
    // out.
    Clock::time_point deadline() const
    {
        const Clock::time_point idle = m_lastData + m_settings.requestTimeout;
        return m_bodyArrived ? idle : std::min(idle, m_started + m_settings.firstByteTimeout);
    }
    // How the try ended, once libcurl has given it up with code.
    Result outcome(CURLcode code);
    Result deadlinePassed();
    size_t header(QByteArrayView line);
    size_t headEnded(size_t size);
    size_t body(const char *data, size_t size);
    // Hands size bytes of the document to the sink.
    bool keep(const char *data, qint64 size);
    bool flush();
    // Decides the outcome and ends the try: libcurl takes a short count from
    // a callback as a write error.
    size_t refuse(Kind kind, const QString &reason)
    {
        m_verdict = Result(kind, reason);
        return 0;
    }
    Result failure(CURLcode code) const;
    // Whether the line, not the server's answer, ended the try with code.
    bool lineBroke(CURLcode code) const;
    // Marks the try as one to make again and hands what arrived before the
    // break to the sink, for the next try to go on from. False when the sink
    // refused it; the verdict then says why.
    bool keepForNextTry()
    {
        m_retry = Retry::Later;
        return !m_inBody || flush();
    }

    Handles &m_handles;
    const InetSettings &m_settings;
    PackageSink &m_sink;
    Document &m_document;
    // The request asks for the rest of the document, after what is kept.
    const bool m_ranged;
    // An earlier try of the transfer reached the server, so a connection
    // that fails now is the line's fault too.
    const bool m_laterTry;
    const ProxyChoice &m_proxy;
    // A 407 is a step of the proxy's handshake, not its last word.
    const bool m_proxyNegotiates;
    const Clock::time_point m_started;
    Clock::time_point m_lastData;
    std::optional<Result> m_verdict;
    Retry m_retry = Retry::No;
    std::optional<qint64> m_retryAfterSeconds;
    qint64 m_headBytes = 0;
    // The answer in progress.
    bool m_expectStatus = true;
    AnswerHead m_head;
    // The last head was a redirect that libcurl follows.
    bool m_redirecting = false;
    // The head of the document's answer has ended; what follows is its body.
    bool m_inBody = false;
    // That body continues the document where the sink's bytes end.
    bool m_resumed = false;
    bool m_bodyArrived = false;
    // The current request has its connection to the server (or the proxy).
    bool m_connected = false;
};

size_t HttpTransfer::Run::header(QByteArrayView line)
{
    m_lastData = Clock::now();
    m_headBytes += line.size();
    if (m_headBytes > maxHeadBytes) {
        return refuse(Kind::InvalidAnswer, headTooLong);
    }
    if (m_inBody) {
        // A trailer after a chunked body.
        return size_t(line.size());
    }
    if (m_expectStatus) {
        // libcurl has checked the form "HTTP/x.y nnn"; the phrase follows
        // the code's space.
        const qsizetype space = line.indexOf(' ');
        const qsizetype codeEnd = space + 4;
        bool ok = false;
        const int status = space < 0 || codeEnd > line.size() ? 0 : line.sliced(space + 1, 3).toInt(&ok);
        if (!ok || status < 100 || status > 599) {
            return refuse(Kind::InvalidAnswer, invalidAnswer);
        }
        m_head = AnswerHead();
        m_head.status = status;
        m_head.phrase = cleanPhrase(line.sliced(std::min(line.size(), codeEnd + 1)));
        m_expectStatus = false;
        m_redirecting = false;
        return size_t(line.size());
    }
    if (line == "\r\n" || line == "\n") {
        return headEnded(size_t(line.size()));
    }
    if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        if (QByteArray *field = m_head.field(line.first(colon)); field && field->isEmpty()) {
            *field = line.sliced(colon + 1).trimmed().toByteArray();
        }
    }
    return size_t(line.size());
}

size_t HttpTransfer::Run::headEnded(size_t size)
{
    const int status = m_head.status;
    const bool interim = status >= 100 && status < 200 && status != 101;
    const bool followed = status >= 300 && status < 400 && !m_head.location.isEmpty();
    if (interim || followed || (status == 407 && m_proxyNegotiates)) {
        // libcurl reads the next answer itself: the real one after a 1xx, the
        // new address's after a redirect, the proxy's after a handshake step.
        m_expectStatus = true;
        if (followed) {
            // libcurl holds redirects to their number and to http and https;
            // that an https address never leads back to plain http is ours.
            char *scheme = nullptr;
            curl_easy_getinfo(m_handles.easy, CURLINFO_SCHEME, &scheme);
            if (scheme && qstricmp(scheme, "https") == 0 && schemeOf(m_head.location) == "http") {
                return refuse(Kind::Redirect, insecureRedirect);
            }
            m_redirecting = true;
            m_connected = false;
        }
        return size;
    }
    if (status == 407) {
        return refuse(Kind::Proxy, proxyWantsCredentials);
    }
    if (m_ranged && (status == 206 || status == 416)) {
        // Only the rest of the same document goes on from where the sink's
        // bytes end. Anything else, a refused range included, is left unread
        // and the next try asks for the whole document.
        if (status == 416 || !m_document.continuedBy(m_head)) {
            m_document.validator.clear();
            m_retry = Retry::AtOnce;
            return refuse(Kind::InvalidAnswer, notContinued);
        }
        m_resumed = true;
        m_inBody = true;
        return size;
    }
    // An error page is not the package, and its status is all that is
    // reported: the transfer ends now rather than reading the page, which a
    // hostile server never ends. Of the other answers with a body, only 200
    // and 206 carry the document.
    if (status != 200 && status != 206) {
        if (status == 502 || status == 503 || status == 504) {
            m_retry = Retry::Later;
            m_retryAfterSeconds = retryAfterSeconds(m_head);
        }
        return refuse(Kind::Http, httpReason(status, m_head.phrase));
    }
    // The document from its first byte: what an earlier try kept goes.
    if (m_document.kept > 0) {
        if (const Result emptied = m_sink.startOver(); !emptied) {
            m_verdict = emptied;
            return 0;
        }
        m_document.kept = 0;
    }
    m_document.takeFrom(m_head);
    m_inBody = true;
    return size;
}

size_t HttpTransfer::Run::body(const char *data, size_t size)
{
    m_lastData = Clock::now();
    if (!m_inBody) {
        // The body of an answer that is not the package's.
        return size;
    }
    m_bodyArrived = true;
    std::vector<char> &gathered = m_handles.gathered;
    if (m_resumed && m_document.kept + qint64(gathered.size()) + qint64(size) > m_document.length) {
        // More than the rest that the range named.
        return refuse(Kind::InvalidAnswer, invalidAnswer);
    }
    if (gathered.empty() && qint64(size) >= m_settings.readBytes) {
        // Already a whole write's worth: no copy on the way.
        return keep(data, qint64(size)) ? size : 0;
    }
    gathered.insert(gathered.end(), data, data + size);
    if (qint64(gathered.size()) >= m_settings.readBytes && !flush()) {
        return 0;
    }
    return size;
}

bool HttpTransfer::Run::keep(const char *data, qint64 size)
{
    if (const Result kept = m_sink.write(data, size); !kept) {
        m_verdict = kept;
        m_retry = Retry::No;
        return false;
    }
    m_document.kept += size;
    return true;
}

bool HttpTransfer::Run::flush()
{
    std::vector<char> &gathered = m_handles.gathered;
    if (gathered.empty()) {
        return true;
    }
    if (!keep(gathered.data(), qint64(gathered.size()))) {
        return false;
    }
    gathered.clear();
    return true;
}

Result HttpTransfer::Run::outcome(CURLcode code)
{
    if (code == CURLE_OK && !m_verdict) {
        if (!m_inBody) {
            // Only a handshake with the proxy ends so: libcurl gave it up and
            // returned the proxy's last answer.
            return m_head.status == 407 ? Result(Kind::Proxy, proxyWantsCredentials)
                                        : Result(Kind::InvalidAnswer, invalidAnswer);
        }
        if (!flush()) {
            return *m_verdict;
        }
        if (m_resumed && m_document.kept < m_document.length) {
            // The rest ended with its connection, before the document did.
            m_retry = Retry::Later;
            return Result(Kind::ClosedEarly, closedEarly);
        }
        return Result();
    }
    if (m_verdict) {
        return *m_verdict;
    }
    if (lineBroke(code) && !keepForNextTry()) {
        return *m_verdict;
    }
    return failure(code);
}

Result HttpTransfer::Run::deadlinePassed()
{
    if ((m_connected || m_laterTry) && !keepForNextTry()) {
        return *m_verdict;
    }
    return Result(Kind::TimedOut, timedOut);
}

bool HttpTransfer::Run::lineBroke(CURLcode code) const
{
    long proxyStatus = 0;
    curl_easy_getinfo(m_handles.easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (proxyStatus >= 300) {
        // The proxy could not reach the server just now.
        return proxyStatus == 502 || proxyStatus == 503 || proxyStatus == 504;
    }
    switch (code) {
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return true;
    case CURLE_OPERATION_TIMEDOUT:
        // Before the connection, a connect that took too long: a failed
        // connection.
        return m_connected || m_laterTry;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        // On the first try these say that the address leads nowhere; once a
        // try got through, that the line went down.
        return m_laterTry;
    default:
        return false;
    }
}

std::optional<std::chrono::milliseconds> HttpTransfer::Run::nextTryAfter(int tried) const
{
    switch (m_retry) {
    case Retry::No:
        return std::nullopt;
    case Retry::AtOnce:
        return std::chrono::milliseconds(0);
    case Retry::Later:
        break;
    }
    if (m_retryAfterSeconds) {
        // A server that will be away for longer is not kept waiting for with
        // the page at a stand; Update asks again later.
        if (*m_retryAfterSeconds > maxRetryAfterSeconds) {
            return std::nullopt;
        }
        return m_settings.retryAfterSecond * *m_retryAfterSeconds;
    }
    // The jitter keeps many clients cut off at once from coming back at once.
    const std::chrono::milliseconds backoff = m_settings.retryDelay * (qint64(1) << std::clamp(tried - 1, 0, 20));
    const double jitter = 0.9 + 0.2 * QRandomGenerator::global()->generateDouble();
    return std::chrono::milliseconds(qint64(double(backoff.count()) * jitter));
}

Result HttpTransfer::Run::failure(CURLcode code) const
{
    CURL *easy = m_handles.easy;
    const bool viaProxy = !m_proxy.address.isEmpty();
    const QString text = QString::fromUtf8(m_handles.errors).trimmed();
    long proxyStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (proxyStatus == 407) {
        return Result(Kind::Proxy, proxyWantsCredentials);
    }
    if (proxyStatus >= 300) {
        return Result(Kind::Proxy, QStringLiteral("the proxy did not connect to the server (%1)")
                                       .arg(httpReason(int(proxyStatus), QString())));
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Result(Kind::HostNotFound, QStringLiteral("host not found"));
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Result(Kind::Proxy, QStringLiteral("the proxy's host was not found"));
    case CURLE_COULDNT_CONNECT: {
        long systemError = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &systemError);
        if (systemError == connectionRefused) {
            return Result(Kind::Refused, viaProxy ? QStringLiteral("the proxy refused the connection")
                                                  : QStringLiteral("connection refused"));
        }
        return Result(Kind::Network, viaProxy ? QStringLiteral("the proxy could not be reached")
                                              : QStringLiteral("the server could not be reached"));
    }
    case CURLE_OPERATION_TIMEDOUT:
        // Once connected, only the low-speed rule ends a transfer this way;
        // before that, the connect took too long.
        return Result(Kind::TimedOut, m_connected ? tooSlow : timedOut);
    case CURLE_TOO_MANY_REDIRECTS:
        return Result(Kind::Redirect, QStringLiteral("too many redirects"));
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Refused by the protocols allowed for redirects (file:, ftp:, data:),
        // or an answer in no HTTP version libcurl speaks (HTTP/0.9, garbage).
        return m_redirecting ? Result(Kind::Redirect, unsupportedRedirect) : Result(Kind::InvalidAnswer, invalidAnswer);
    case CURLE_URL_MALFORMAT:
        return m_redirecting ? Result(Kind::Redirect, unsupportedRedirect)
                             : Result(Kind::Network, QStringLiteral("invalid address"));
    case CURLE_WEIRD_SERVER_REPLY:
        return Result(Kind::InvalidAnswer, invalidAnswer);
    case CURLE_OUT_OF_MEMORY:
        // libcurl holds a header line in a buffer of its own, up to a bound;
        // a longer line ends the transfer here.
        return m_inBody ? Result(Kind::Network, QStringLiteral("out of memory"))
                        : Result(Kind::InvalidAnswer, headTooLong);
    case CURLE_GOT_NOTHING:
        return Result(Kind::ClosedEarly, noAnswer);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return Result(Kind::ClosedEarly, m_headBytes == 0 ? noAnswer : closedEarly);
    case CURLE_PARTIAL_FILE:
        return Result(Kind::ClosedEarly, closedEarly);
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verifyResult = 0;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        return Result(Kind::Tls, certificateReason(verifyResult, text));
    }
    case CURLE_SSL_CONNECT_ERROR:
#ifdef Q_OS_WIN
        // Schannel refuses some certificates in the handshake itself.
        if (const std::optional<QString> reason = schannelCertificateReason(text)) {
            return Result(Kind::Tls, *reason);
        }
#endif
        // The library's own text names its internals ("error:0A00010B:SSL
        // routines::wrong version number"); most likely the server does not
        // speak TLS on that port.
        return Result(Kind::Tls, noSecureConnection);
    case CURLE_SSL_CACERT_BADFILE:
        return Result(Kind::Tls, QStringLiteral("the system's trusted authorities could not be read"));
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CLIENTCERT:
        return Result(Kind::Tls, noSecureConnection);
    default:
        return Result(Kind::Network, shortText(text.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : text));
    }
}

HttpTransfer::HttpTransfer()
    : m_handles(std::make_unique<Handles>())
{}

HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::prepare()
{
    if (m_prepared) {
        return;
    }
    m_prepared = true;
    // libcurl's global state is set up once for the process, before its
    // first handle; a second control waits here for the first one's.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised == CURLE_OK) {
        m_handles->easy = curl_easy_init();
        m_handles->multi = curl_multi_init();
    }
}

void HttpTransfer::wake()
{
    if (CURLM *multi = m_handles->multi) {
        curl_multi_wakeup(multi);
    }
}

bool HttpTransfer::pause(std::chrono::milliseconds wait, const std::atomic_bool &stop)
{
    // With no transfer added, the poll sleeps until the time is up or wake()
    // calls.
    const Clock::time_point until = Clock::now() + wait;
    while (!stop) {
        const Clock::time_point now = Clock::now();
        if (now >= until) {
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        curl_multi_poll(m_handles->multi, nullptr, 0, int(std::min<qint64>(left.count(), 60'000)), nullptr);
    }
    return false;
}

Result HttpTransfer::get(const QUrl &url, const InetSettings &settings, PackageSink &sink, const std::atomic_bool &stop)
{
    prepare();
    if (!m_handles->multi || !m_handles->easy) {
        return Result(Kind::Network, QStringLiteral("the network library could not be started"));
    }
    const ProxyChoice proxy = systemProxyFor(url);
    Document document;
    for (int tried = 1;; ++tried) {
        Run run(*m_handles, settings, sink, document, tried > 1, proxy);
        const Result tryResult = run.perform(url, stop);
        const Result result(tryResult.kind(), tryResult.errorString(), tried);
        if (result.ok() || result.kind() == Kind::Cancelled || tried > settings.retries) {
            return result;
        }
        const std::optional<std::chrono::milliseconds> wait = run.nextTryAfter(tried);
        if (!wait) {
            return result;
        }
        if (!pause(*wait, stop)) {
            return Result::cancelled(tried);
        }
    }
}

void HttpTransfer::Run::configure(const QUrl &url, const QByteArray &address, const QByteArray &userAgent,
                                  curl_slist *headers)
{
    CURL *easy = m_handles.easy;
    // An https address leads to https only; a plain one may move up to
    // https, and the header callback refuses the way back.
    const char *protocols = url.scheme() == QLatin1String("https") ? "https" : "http,https";
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_handles.errors);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(m_settings.maxRedirects));
    // HTTP/2 would bring a second framing, with its own floods, for no gain
    // on one large download.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_settings.requestTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long(m_settings.lowSpeedBytes));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(m_settings.lowSpeedTime.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(m_settings.receiveBytes));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.constData());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Run::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Run::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Run::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    // The proxy's answer to CONNECT is not the server's; libcurl reports
    // its status on its own.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The system's settings decide, not libcurl's reading of the
    // environment: an empty proxy means none, an empty list no exceptions.
    curl_easy_setopt(easy, CURLOPT_PROXY, m_proxy.address.constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (!m_proxy.user.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, m_proxy.user.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, m_proxy.password.constData());
    }
    // Basic alone goes with the first request, so that a 407 is the proxy's
    // last word; the handshakes of Negotiate and NTLM take a 407 or two.
    unsigned long proxyAuth = m_proxy.user.isEmpty() ? CURLAUTH_NONE : CURLAUTH_BASIC;
    if (m_proxyNegotiates) {
        proxyAuth |= CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
        if (m_proxy.user.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
        }
    }
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, proxyAuth);
    if (!m_settings.extraAuthorities.isEmpty()) {
        curl_blob authorities{const_cast<char *>(m_settings.extraAuthorities.constData()),
                              size_t(m_settings.extraAuthorities.size()), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &authorities);
    }
}

Result HttpTransfer::Run::perform(const QUrl &url, const std::atomic_bool &stop)
{
    // Without Accept-Encoding any coding would do for the server; identity
    // asks for the bytes it holds, which are stored as they come. A retry
    // after a break asks for the rest, and for it only while the server
    // still holds the document that the kept bytes came from; otherwise for
    // the whole.
    QByteArrayList lines{QByteArrayLiteral("Accept-Encoding: identity")};
    if (m_ranged) {
        lines << "Range: bytes=" + QByteArray::number(m_document.kept) + '-' << "If-Range: " + m_document.validator;
    }
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines) {
        curl_slist *longer = curl_slist_append(list, line.constData());
        if (!longer) {
            curl_slist_free_all(list);
            return Result(Kind::Network, QStringLiteral("out of memory"));
        }
        list = longer;
    }
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, &curl_slist_free_all);

    CURLM *multi = m_handles.multi;
    CURL *easy = m_handles.easy;
    curl_easy_reset(easy);
    m_handles.errors[0] = '\0';
    const QByteArray address = url.toEncoded();
    const QByteArray userAgent = QByteArrayLiteral("Vantrel/") + config::version;
    configure(url, address, userAgent, headers.get());

    Result result;
    curl_multi_add_handle(multi, easy);
    while (true) {
        if (stop) {
            result = Result::cancelled();
            break;
        }
        int running = 0;
        if (const CURLMcode failed = curl_multi_perform(multi, &running); failed != CURLM_OK) {
            result = Result(Kind::Network, shortText(QString::fromUtf8(curl_multi_strerror(failed))));
            break;
        }
        if (running == 0) {
            int queued = 0;
            const CURLMsg *message = curl_multi_info_read(multi, &queued);
            result = outcome(message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK);
            break;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = deadline();
        if (now >= until) {
            result = deadlinePassed();
            break;
        }
        // libcurl wakes up for its own timers too (connect, low speed).
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        curl_multi_poll(multi, nullptr, 0, int(std::min<qint64>(left.count(), 60'000)), nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    // Nothing of this try stays with the handle.
    curl_easy_reset(easy);
    return result;
}

} // namespace vantrel
