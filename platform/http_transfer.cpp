#include "platform/http_transfer.h"

#include "platform/log.h"
#include "platform/reasons.h"
#include "platform/transfer_system.h"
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
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

using Kind = Result::Kind;
using Clock = std::chrono::steady_clock;

// Every head of one transfer together: interim answers, redirects and
// trailers count too, so that no stream of header lines goes on for ever.
constexpr qint64 maxHeadBytes = 64 * 1024;
// The most of a server's reason phrase that reaches the page.
constexpr qsizetype maxPhraseLength = 100;

// The longest wait between tries that a server's Retry-After may ask for, in
// seconds.
constexpr qint64 maxRetryAfterSeconds = 30;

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

// "HTTP 404 Not Found": the status, and the phrase given or else the
// standard one.
QString statusLine(int status, const QString &phrase = {})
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
    // Without credentials; empty: straight to the server.
    QByteArray address;
    QByteArray user;
    QByteArray password;
    // An HTTP proxy, which answers requests for http addresses itself; a
    // SOCKS proxy only passes the bytes on.
    bool speaksHttp = false;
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
        return {address.toEncoded(), proxy.user().toUtf8(), proxy.password().toUtf8(),
                proxy.type() == QNetworkProxy::HttpProxy};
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

// The status of one answer, from its status line, and the fields of its
// head that the transfer reads, each the first of its name.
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
    QByteArray via;

    // Reads the fields of the answer whose head libcurl has just passed on
    // whole: the last request's, not an interim answer's nor a CONNECT's.
    void readFields(CURL *easy)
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
            {"Via", &AnswerHead::via},
        };
        for (const auto &[name, member] : fields) {
            curl_header *field = nullptr;
            if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &field) == CURLHE_OK && field && field->value) {
                this->*member = QByteArray(field->value);
            }
        }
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

} // namespace

// What the tries of one transfer know of the document, from one try to the
// next.
struct HttpTransfer::Document
{
    // The If-Range validator of the answer whose bytes the sink holds: its
    // strong entity tag, or its Last-Modified date where that is a strong
    // validator. Empty when a retry has to ask for the whole document.
    QByteArray validator;
    bool validatorIsTag = false;
    // The document's whole length; -1 when its answer did not give it.
    qint64 length = -1;
    // Bytes of the document that the sink holds.
    qint64 held = 0;
    // Only a range is wanted, up to the byte last: the sink holds the bytes
    // before it from elsewhere. Cleared once the whole document comes instead.
    bool partOnly = false;
    qint64 last = -1;
    // The range's validator is still to come, with the first answer to it.
    bool validatorOpen = false;

    // One past the last byte wanted.
    qint64 end() const { return partOnly ? last + 1 : length; }

    // Whether the next try asks for the bytes from held on rather than for
    // the whole document: a range, or the rest after a break, which needs a
    // validator that names the bytes held.
    bool resumable() const
    {
        if (partOnly) {
            return held < end() && (validatorOpen || !validator.isEmpty());
        }
        return !validator.isEmpty() && held > 0 && held < length;
    }

    // Takes the validator and the length of an answer that carries the
    // document from its first byte.
    void takeFrom(const AnswerHead &head)
    {
        length = decimal(head.contentLength).value_or(-1);
        partOnly = false;
        takeValidatorFrom(head);
    }

    // A weak tag is no validator, nor is a date where a tag was given
    // (If-Range may carry a date only without one), nor a date within a
    // second of the answer's own, which a change in that same second would
    // not move.
    void takeValidatorFrom(const AnswerHead &head)
    {
        validator.clear();
        validatorIsTag = false;
        validatorOpen = false;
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

    // True when a 206 with head carries exactly the bytes first to last of
    // this document, in one part, under the validator that the request's
    // If-Range named: a 206 without it, or with another, may be another
    // document's bytes. The first answer to a range gives the validator.
    bool partIs(const AnswerHead &head, qint64 first, qint64 last) const
    {
        if (head.contentType.trimmed().toLower().startsWith("multipart/")) {
            return false;
        }
        const std::optional<ByteRange> range = byteRange(head.contentRange);
        if (!range || range->first != first || range->last != last || range->length != length) {
            return false;
        }
        if (!head.contentLength.isEmpty() && decimal(head.contentLength) != last - first + 1) {
            return false;
        }
        return validatorOpen || (validatorIsTag ? head.entityTag : head.lastModified) == validator;
    }

    // True when a 206 with head carries the rest of what is wanted, from the
    // first byte not held.
    bool continuedBy(const AnswerHead &head) const { return partIs(head, held, end() - 1); }
};

namespace {

// True when an answer to a request for the whole document names a part of
// it, from another byte than the first or not to the end: not the document.
bool namesOnlyPart(const AnswerHead &head)
{
    if (head.contentRange.isEmpty()) {
        return false;
    }
    const std::optional<ByteRange> range = byteRange(head.contentRange);
    return !range || range->first != 0 || range->last != range->length - 1;
}

// Whether, and how soon, a try that ended so may be followed by another.
enum class Retry { No, Later, AtOnce };

// Sets the options of a handle and keeps the first that libcurl refused. An
// option's value must have the type that libcurl reads for it, which
// libcurl's own header checks in C only.
class Options
{
public:
    explicit Options(CURL *easy)
        : m_easy(easy)
    {}

    template<CURLoption option, typename Value>
    void set(Value value)
    {
        if constexpr (option < CURLOPTTYPE_OBJECTPOINT) {
            static_assert(std::is_same_v<Value, long>, "this option takes a long");
        } else if constexpr (option < CURLOPTTYPE_FUNCTIONPOINT) {
            static_assert(std::is_pointer_v<Value> && !std::is_function_v<std::remove_pointer_t<Value>>,
                          "this option takes a pointer to an object or a string");
        } else if constexpr (option < CURLOPTTYPE_OFF_T) {
            static_assert(std::is_pointer_v<Value> && std::is_function_v<std::remove_pointer_t<Value>>,
                          "this option takes a function");
        } else if constexpr (option < CURLOPTTYPE_BLOB) {
            static_assert(std::is_same_v<Value, curl_off_t>, "this option takes a curl_off_t");
        } else {
            static_assert(std::is_same_v<Value, curl_blob *>, "this option takes a curl_blob");
        }
        if (m_refused == CURLE_OK) {
            m_refused = curl_easy_setopt(m_easy, option, value);
            m_refusedOption = option;
        }
    }

    // Done, or why the handle cannot be used as set.
    Result result() const
    {
        if (m_refused == CURLE_OK) {
            return {};
        }
        qCWarning(logTransfer).noquote() << "libcurl refused option" << int(m_refusedOption) << "with"
                                         << curl_easy_strerror(m_refused);
        return failure(m_refused == CURLE_OUT_OF_MEMORY ? Reason::OutOfMemory : Reason::LibrarySetting);
    }

private:
    CURL *m_easy;
    CURLcode m_refused = CURLE_OK;
    // The last option set: the refused one once m_refused says so.
    CURLoption m_refusedOption{};
};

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
class HttpTransfer::Try
{
public:
    // number counts the tries of the transfer from 1. Until the try brings
    // a byte of the package, it ends as timed out at budgetEnds.
    Try(Handles &handles, const InetSettings &settings, PackageSink &sink, Document &document, int number,
        const ProxyChoice &proxy, Clock::time_point budgetEnds)
        : m_handles(handles)
        , m_settings(settings)
        , m_sink(sink)
        , m_document(document)
        , m_number(number)
        , m_ranged(document.resumable())
        , m_from(m_ranged ? document.held : 0)
        , m_proxy(proxy)
        , m_proxyNegotiates(!proxy.address.isEmpty() && transferSystem::proxyGetsSignedInUser())
        , m_started(Clock::now())
        , m_lastData(m_started)
        , m_budgetEnds(budgetEnds)
    {
        m_handles.gathered.clear();
        m_handles.gathered.reserve(size_t(m_settings.readBytes + m_settings.receiveBytes));
    }

    // Sends the request for url and runs it until it ends; once stop is set
    // and the multi handle woken, it ends as cancelled.
    Result perform(const QUrl &url, const std::atomic_bool &stop);

    // How long to wait before the next try, the tried-th having ended so;
    // nothing when this ending is not one to try again. With quick, a try
    // that brought bytes before the line broke is made again at once.
    std::optional<std::chrono::milliseconds> nextTryAfter(int tried, bool quick) const;

    // Whether bytes of the package arrived in this try, and when the last did.
    bool broughtBytes() const { return m_bodyBytes > 0; }
    Clock::time_point lastBodyByte() const { return m_lastBodyByte; }

private:
    static size_t onHeader(char *data, size_t size, size_t count, void *attempt)
    {
        return static_cast<Try *>(attempt)->header(QByteArrayView(data, qsizetype(size * count)));
    }
    static size_t onBody(char *data, size_t size, size_t count, void *attempt)
    {
        return static_cast<Try *>(attempt)->body(data, size * count);
    }
    static int onConnected(void *attempt, char *, char *, int, int)
    {
        static_cast<Try *>(attempt)->m_connected = true;
        return CURL_PREREQFUNC_OK;
    }

    Result configure(const QUrl &url, const QByteArray &address, const QByteArray &userAgent, curl_slist *headers);
    // The moment by which something must happen, or the try ends as timed
    // out.
    Clock::time_point deadline() const
    {
        Clock::time_point until = m_lastData + m_settings.requestTimeout;
        if (!m_bodyArrived) {
            until = std::min(until, m_started + m_settings.firstByteTimeout);
        }
        return broughtBytes() ? until : std::min(until, m_budgetEnds);
    }
    // How the try ended, once libcurl has given it up with code.
    Result outcome(CURLcode code);
    Result deadlinePassed();
    size_t header(QByteArrayView line);
    size_t headEnded(size_t size);
    size_t body(const char *data, size_t size);
    // Hands size bytes of the document to the sink.
    bool deliver(const char *data, qint64 size);
    // Hands the gathered pieces to the sink.
    bool deliverGathered();
    // Decides the outcome and ends the try: libcurl takes a short count from
    // a callback as a write error.
    size_t refuse(const Result &verdict)
    {
        m_verdict = verdict;
        return 0;
    }
    // Refuses an answer that is not the document asked for, unread: the
    // next try, made at once, asks for the whole document.
    size_t refuseAndAskForTheWhole(Reason reason)
    {
        m_document.validator.clear();
        m_document.validatorOpen = false;
        m_retry = Retry::AtOnce;
        return refuse(failure(reason));
    }
    // The reason for code, libcurl's ending of the try.
    Result libcurlFailure(CURLcode code) const;
    // Whether the line, not the server's answer, ended the try with code.
    bool lineBroke(CURLcode code) const;
    // Marks the try as one to make again and hands what arrived before the
    // break to the sink, for the next try to go on from. False when the sink
    // refused it; the verdict then says why.
    bool saveForNextTry()
    {
        m_retry = Retry::Later;
        return !m_inBody || deliverGathered();
    }
    // Whether the answer in progress may be the proxy's own rather than the
    // server's: plain http through an HTTP proxy, whose answers the proxy
    // passes on. Inside an https tunnel every answer is the server's.
    bool answerMayBeTheProxys() const
    {
        if (!m_proxy.speaksHttp) {
            return false;
        }
        char *scheme = nullptr;
        curl_easy_getinfo(m_handles.easy, CURLINFO_SCHEME, &scheme);
        return scheme && qstricmp(scheme, "http") == 0;
    }

    Handles &m_handles;
    const InetSettings &m_settings;
    PackageSink &m_sink;
    Document &m_document;
    const int m_number;
    // The request asks for the rest of the document, from m_from on.
    const bool m_ranged;
    const qint64 m_from;
    const ProxyChoice &m_proxy;
    // A 407 is a step of the proxy's handshake, not its last word.
    const bool m_proxyNegotiates;
    const Clock::time_point m_started;
    Clock::time_point m_lastData;
    const Clock::time_point m_budgetEnds;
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
    qint64 m_bodyBytes = 0;
    Clock::time_point m_lastBodyByte;
    // The current request has its connection to the server (or the proxy).
    bool m_connected = false;
};

size_t HttpTransfer::Try::header(QByteArrayView line)
{
    m_lastData = Clock::now();
    m_headBytes += line.size();
    if (m_headBytes > maxHeadBytes) {
        return refuse(failure(Reason::HeadTooLong));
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
            return refuse(failure(Reason::InvalidAnswer));
        }
        m_head = AnswerHead();
        m_head.status = status;
        m_head.phrase = cleanPhrase(line.sliced(std::min(line.size(), codeEnd + 1)));
        m_expectStatus = false;
        m_redirecting = false;
        qCInfo(logTransfer).noquote() << QStringLiteral("try %1: %2 %3")
                                             .arg(m_number)
                                             .arg(QString::fromLatin1(line.first(codeEnd)), m_head.phrase)
                                             .trimmed();
        return size_t(line.size());
    }
    if (line == "\r\n" || line == "\n") {
        return headEnded(size_t(line.size()));
    }
    return size_t(line.size());
}

size_t HttpTransfer::Try::headEnded(size_t size)
{
    m_head.readFields(m_handles.easy);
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
                return refuse(failure(Reason::InsecureRedirect));
            }
            m_redirecting = true;
            m_connected = false;
        }
        return size;
    }
    if (status == 407) {
        return refuse(failure(Reason::ProxyWantsCredentials));
    }
    if (m_ranged && (status == 206 || status == 416)) {
        // Only the rest of the same document goes on from where the sink's
        // bytes end. Anything else, a refused range included, is left unread
        // and the next try asks for the whole document.
        if (status == 416 || !m_document.continuedBy(m_head)) {
            return refuseAndAskForTheWhole(Reason::NotResumed);
        }
        if (m_document.validatorOpen) {
            m_document.takeValidatorFrom(m_head);
        }
        m_resumed = true;
        m_inBody = true;
        return size;
    }
    if (status != 200 && status != 206) {
        // A proxy names itself in the Via of every answer it passes on (RFC
        // 9110, 7.6.3), so one without it is the proxy's own: its refusal
        // of the credentials (some answer 401, not 407) or of the request.
        if (answerMayBeTheProxys() && m_head.via.isEmpty()) {
            if (status == 401) {
                return refuse(failure(Reason::ProxyWantsCredentials));
            }
            if (status == 502 || status == 503 || status == 504) {
                m_retry = Retry::Later;
            }
            return refuse(failure(Reason::ProxyAnswered, statusLine(status)));
        }
        // An error page is not the package, and its status is all that is
        // reported: the transfer ends now rather than reading the page, which
        // a hostile server never ends.
        if (status == 502 || status == 503 || status == 504) {
            m_retry = Retry::Later;
            m_retryAfterSeconds = retryAfterSeconds(m_head);
        }
        return refuse(failure(Reason::ServerAnswered, statusLine(status, m_head.phrase)));
    }
    if (namesOnlyPart(m_head)) {
        // A part was not asked for. After a refused resume the rule is to
        // ask for the whole again; on the first try there is no rule to
        // fall back on.
        return m_number > 1 ? refuseAndAskForTheWhole(Reason::OnlyPart) : refuse(failure(Reason::OnlyPart));
    }
    // The document from its first byte: what an earlier try held goes, and
    // a sink that wanted a range learns that the whole comes instead.
    if (m_document.held > 0 || m_document.partOnly) {
        if (const Result emptied = m_sink.startOver(); !emptied) {
            return refuse(emptied);
        }
        m_document.held = 0;
    }
    m_document.takeFrom(m_head);
    m_inBody = true;
    return size;
}

size_t HttpTransfer::Try::body(const char *data, size_t size)
{
    m_lastData = Clock::now();
    if (!m_inBody) {
        // The body of an answer that is not the package's.
        return size;
    }
    m_bodyArrived = true;
    std::vector<char> &gathered = m_handles.gathered;
    if (m_resumed && m_document.held + qint64(gathered.size()) + qint64(size) > m_document.end()) {
        // More than the range named: the bytes so far are no surer than the
        // rest.
        return refuseAndAskForTheWhole(Reason::NotResumed);
    }
    m_bodyBytes += qint64(size);
    m_lastBodyByte = m_lastData;
    if (gathered.empty() && qint64(size) >= m_settings.readBytes) {
        // Already a whole write's worth: no copy on the way.
        return deliver(data, qint64(size)) ? size : 0;
    }
    gathered.insert(gathered.end(), data, data + size);
    if (qint64(gathered.size()) >= m_settings.readBytes && !deliverGathered()) {
        return 0;
    }
    return size;
}

bool HttpTransfer::Try::deliver(const char *data, qint64 size)
{
    if (const Result written = m_sink.write(data, size); !written) {
        m_verdict = written;
        m_retry = Retry::No;
        return false;
    }
    m_document.held += size;
    return true;
}

bool HttpTransfer::Try::deliverGathered()
{
    std::vector<char> &gathered = m_handles.gathered;
    if (gathered.empty()) {
        return true;
    }
    if (!deliver(gathered.data(), qint64(gathered.size()))) {
        return false;
    }
    gathered.clear();
    return true;
}

Result HttpTransfer::Try::outcome(CURLcode code)
{
    if (code == CURLE_OK && !m_verdict) {
        if (!m_inBody) {
            // Only a handshake with the proxy ends so: libcurl gave it up and
            // returned the proxy's last answer.
            return failure(m_head.status == 407 ? Reason::ProxyWantsCredentials : Reason::InvalidAnswer);
        }
        if (!deliverGathered()) {
            return *m_verdict;
        }
        if (m_resumed && m_document.held < m_document.end()) {
            // The range ended with its connection, before its last byte.
            m_retry = Retry::Later;
            return failure(Reason::ClosedEarly);
        }
        return Result();
    }
    if (m_verdict) {
        return *m_verdict;
    }
    if (lineBroke(code) && !saveForNextTry()) {
        return *m_verdict;
    }
    return libcurlFailure(code);
}

Result HttpTransfer::Try::deadlinePassed()
{
    if ((m_connected || m_number > 1) && !saveForNextTry()) {
        return *m_verdict;
    }
    return failure(Reason::TimedOut);
}

bool HttpTransfer::Try::lineBroke(CURLcode code) const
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
        return m_connected || m_number > 1;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        // On the first try these say that the address leads nowhere; once a
        // try got through, that the line went down.
        return m_number > 1;
    default:
        return false;
    }
}

std::optional<std::chrono::milliseconds> HttpTransfer::Try::nextTryAfter(int tried, bool quick) const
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
    QRandomGenerator *random = QRandomGenerator::global();
    if (quick && broughtBytes()) {
        // The line was good until it broke: most likely a passing fault.
        const double share = 0.5 + 0.5 * random->generateDouble();
        return std::chrono::milliseconds(qint64(double(m_settings.quickRetryDelay.count()) * share));
    }
    const std::chrono::milliseconds backoff = m_settings.retryDelay * (qint64(1) << std::clamp(tried - 1, 0, 20));
    const double jitter = 0.9 + 0.2 * random->generateDouble();
    return std::chrono::milliseconds(qint64(double(backoff.count()) * jitter));
}

Result HttpTransfer::Try::libcurlFailure(CURLcode code) const
{
    CURL *easy = m_handles.easy;
    const bool viaProxy = !m_proxy.address.isEmpty();
    const QString text = QString::fromUtf8(m_handles.errors).trimmed();
    long proxyStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (proxyStatus == 407 || proxyStatus == 401) {
        // Some proxies answer a refused CONNECT with 401.
        return failure(Reason::ProxyWantsCredentials);
    }
    if (proxyStatus >= 300) {
        return failure(Reason::ProxyAnswered, statusLine(int(proxyStatus)));
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return failure(Reason::HostNotFound);
    case CURLE_COULDNT_RESOLVE_PROXY:
        return failure(Reason::ProxyHostNotFound);
    case CURLE_COULDNT_CONNECT: {
        long systemError = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &systemError);
        if (systemError == transferSystem::connectionRefusedError()) {
            return failure(viaProxy ? Reason::ProxyRefusedConnection : Reason::ConnectionRefused);
        }
        return failure(viaProxy ? Reason::ProxyUnreachable : Reason::ServerUnreachable);
    }
    case CURLE_OPERATION_TIMEDOUT:
        // Before the connection, the connect took too long. After it, only
        // the low-speed rule ends a try this way, which a line with no byte
        // at all in its window meets as well: that line is silent, not slow.
        if (!m_connected || Clock::now() - m_lastData >= m_settings.lowSpeedTime) {
            return failure(Reason::TimedOut);
        }
        return failure(Reason::TooSlow);
    case CURLE_TOO_MANY_REDIRECTS:
        return failure(Reason::TooManyRedirects);
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Refused by the protocols allowed for redirects (file:, ftp:, data:),
        // or an answer in no HTTP version libcurl speaks (HTTP/0.9, garbage).
        return failure(m_redirecting ? Reason::UnsupportedRedirect : Reason::InvalidAnswer);
    case CURLE_URL_MALFORMAT:
        return failure(m_redirecting ? Reason::UnsupportedRedirect : Reason::InvalidAddress);
    case CURLE_WEIRD_SERVER_REPLY:
        return failure(Reason::InvalidAnswer);
    case CURLE_OUT_OF_MEMORY:
        // libcurl holds a header line in a buffer of its own, up to a bound;
        // a longer line ends the transfer here.
        return failure(m_inBody ? Reason::OutOfMemory : Reason::HeadTooLong);
    case CURLE_GOT_NOTHING:
        return failure(Reason::NoAnswer);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return failure(m_headBytes == 0 ? Reason::NoAnswer : Reason::ClosedEarly);
    case CURLE_PARTIAL_FILE:
        return failure(Reason::ClosedEarly);
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verifyResult = 0;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        return failure(transferSystem::refusedCertificate(verifyResult, text).value_or(Reason::CertificateRefused));
    }
    case CURLE_SSL_CONNECT_ERROR:
        // The library's own text names its internals ("error:0A00010B:SSL
        // routines::wrong version number"); most likely the server does not
        // speak TLS on that port.
        return failure(transferSystem::certificateFaultInHandshake(text).value_or(Reason::NoSecureConnection));
    case CURLE_SSL_CACERT_BADFILE:
        return failure(Reason::AuthoritiesUnreadable);
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CLIENTCERT:
        return failure(Reason::NoSecureConnection);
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
    Document document;
    return run(url, settings, document, sink, stop);
}

Result HttpTransfer::getRange(const QUrl &url, const InetSettings &settings, RangeRequest &range, PackageSink &sink,
                              const std::atomic_bool &stop)
{
    Document document;
    document.partOnly = true;
    document.held = range.first;
    document.last = range.last;
    document.length = range.length;
    document.validator = range.validator;
    document.validatorIsTag = range.validator.startsWith('"');
    document.validatorOpen = range.validator.isEmpty();
    const Result result = run(url, settings, document, sink, stop);
    range.whole = !document.partOnly;
    range.validator = document.partOnly ? document.validator : QByteArray();
    return result;
}

Result HttpTransfer::run(const QUrl &url, const InetSettings &settings, Document &document, PackageSink &sink,
                         const std::atomic_bool &stop)
{
    prepare();
    if (!m_handles->multi || !m_handles->easy) {
        return failure(Reason::LibraryNotStarted);
    }
    const ProxyChoice proxy = systemProxyFor(url);
    qCInfo(logTransfer).noquote()
        << "GET" << url.toDisplayString(QUrl::RemoveUserInfo)
        << (proxy.address.isEmpty() ? QStringLiteral("straight to the server")
                                    : QStringLiteral("through the proxy %1").arg(QString::fromUtf8(proxy.address)));
    // Tries that bring no byte of the package share one budget of time,
    // counted from the last byte that one brought.
    Clock::time_point lastProgress = Clock::now();
    bool quickRetryLeft = true;
    for (int tried = 1;; ++tried) {
        Try attempt(*m_handles, settings, sink, document, tried, proxy, lastProgress + settings.noProgressBudget);
        const Result tryResult = attempt.perform(url, stop);
        const Result result(tryResult.kind(), tryResult.errorString(), tried);
        if (attempt.broughtBytes()) {
            lastProgress = attempt.lastBodyByte();
        }
        if (result.ok() || result.kind() == Kind::Cancelled) {
            return result;
        }
        // Only the first try that brought bytes before it broke is made
        // again at once.
        const bool quick = quickRetryLeft && attempt.broughtBytes();
        quickRetryLeft = quickRetryLeft && !quick;
        std::optional<std::chrono::milliseconds> wait;
        if (tried <= settings.retries) {
            wait = attempt.nextTryAfter(tried, quick);
        }
        if (wait && Clock::now() + *wait >= lastProgress + settings.noProgressBudget) {
            qCInfo(logTransfer).noquote() << QStringLiteral("no further try: %1 s without a byte of the package")
                                                 .arg(settings.noProgressBudget.count() / 1000.0);
            wait.reset();
        }
        if (!wait) {
            qCInfo(logTransfer).noquote()
                << QStringLiteral("the download failed after %1 %2: %3")
                       .arg(tried)
                       .arg(tried == 1 ? QStringLiteral("try") : QStringLiteral("tries"), result.errorString());
            return result;
        }
        qCInfo(logTransfer).noquote() << QStringLiteral("try %1 in %2 ms").arg(tried + 1).arg(wait->count());
        if (!pause(*wait, stop)) {
            return Result::cancelled(tried);
        }
    }
}

Result HttpTransfer::Try::configure(const QUrl &url, const QByteArray &address, const QByteArray &userAgent,
                                    curl_slist *headers)
{
    Options options(m_handles.easy);
    // An https address leads to https only; a plain one may move up to
    // https, and the header callback refuses the way back.
    const char *protocols = url.scheme() == QLatin1String("https") ? "https" : "http,https";
    options.set<CURLOPT_URL>(address.constData());
    options.set<CURLOPT_NOSIGNAL>(1L);
    options.set<CURLOPT_ERRORBUFFER>(static_cast<char *>(m_handles.errors));
    options.set<CURLOPT_PROTOCOLS_STR>(protocols);
    options.set<CURLOPT_REDIR_PROTOCOLS_STR>(protocols);
    options.set<CURLOPT_FOLLOWLOCATION>(1L);
    options.set<CURLOPT_MAXREDIRS>(long(m_settings.maxRedirects));
    // HTTP/2 would bring a second framing, with its own floods, for no gain
    // on one large download.
    options.set<CURLOPT_HTTP_VERSION>(long(CURL_HTTP_VERSION_1_1));
    options.set<CURLOPT_CONNECTTIMEOUT_MS>(long(m_settings.requestTimeout.count()));
    options.set<CURLOPT_LOW_SPEED_LIMIT>(long(m_settings.lowSpeedBytes));
    options.set<CURLOPT_LOW_SPEED_TIME>(long(m_settings.lowSpeedTime.count()));
    options.set<CURLOPT_BUFFERSIZE>(long(m_settings.receiveBytes));
    options.set<CURLOPT_HTTPHEADER>(headers);
    options.set<CURLOPT_USERAGENT>(userAgent.constData());
    options.set<CURLOPT_HEADERFUNCTION>(&Try::onHeader);
    options.set<CURLOPT_HEADERDATA>(static_cast<void *>(this));
    options.set<CURLOPT_WRITEFUNCTION>(&Try::onBody);
    options.set<CURLOPT_WRITEDATA>(static_cast<void *>(this));
    options.set<CURLOPT_PREREQFUNCTION>(&Try::onConnected);
    options.set<CURLOPT_PREREQDATA>(static_cast<void *>(this));
    // The proxy's answer to CONNECT is not the server's; libcurl reports
    // its status on its own.
    options.set<CURLOPT_SUPPRESS_CONNECT_HEADERS>(1L);
    // The system's settings decide, not libcurl's reading of the
    // environment: an empty proxy means none, an empty list no exceptions.
    options.set<CURLOPT_PROXY>(m_proxy.address.constData());
    options.set<CURLOPT_NOPROXY>("");
    if (!m_proxy.user.isEmpty()) {
        options.set<CURLOPT_PROXYUSERNAME>(m_proxy.user.constData());
        options.set<CURLOPT_PROXYPASSWORD>(m_proxy.password.constData());
    }
    // Basic alone goes with the first request, so that a 407 is the proxy's
    // last word; the handshakes of Negotiate and NTLM take a 407 or two.
    unsigned long proxyAuth = m_proxy.user.isEmpty() ? CURLAUTH_NONE : CURLAUTH_BASIC;
    if (m_proxyNegotiates) {
        proxyAuth |= CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
        if (m_proxy.user.isEmpty()) {
            options.set<CURLOPT_PROXYUSERPWD>(":");
        }
    }
    options.set<CURLOPT_PROXYAUTH>(long(proxyAuth));
    curl_blob authorities{const_cast<char *>(m_settings.extraAuthorities.constData()),
                          size_t(m_settings.extraAuthorities.size()), CURL_BLOB_COPY};
    if (!m_settings.extraAuthorities.isEmpty()) {
        options.set<CURLOPT_CAINFO_BLOB>(&authorities);
    }
    return options.result();
}

Result HttpTransfer::Try::perform(const QUrl &url, const std::atomic_bool &stop)
{
    // Without Accept-Encoding any coding would do for the server; identity
    // asks for the bytes it holds, which are stored as they come. A retry
    // after a break asks for the rest, and for it only while the server
    // still holds the document that the held bytes came from; otherwise for
    // the whole.
    QByteArrayList lines{QByteArrayLiteral("Accept-Encoding: identity")};
    if (m_ranged) {
        // One range, never several: a request for many ranges at once is
        // what common hosts refuse.
        const QByteArray until = m_document.partOnly ? QByteArray::number(m_document.last) : QByteArray();
        lines << "Range: bytes=" + QByteArray::number(m_from) + '-' + until;
        if (!m_document.validator.isEmpty()) {
            lines << "If-Range: " + m_document.validator;
        }
        const QString still = m_document.validator.isEmpty()
                                  ? QString()
                                  : QStringLiteral(", if still %1").arg(QString::fromLatin1(m_document.validator));
        if (m_document.partOnly) {
            qCInfo(logTransfer).noquote() << QStringLiteral("try %1: bytes %2 to %3 of %4%5")
                                                 .arg(m_number)
                                                 .arg(m_from)
                                                 .arg(m_document.last)
                                                 .arg(m_document.length)
                                                 .arg(still);
        } else {
            qCInfo(logTransfer).noquote() << QStringLiteral("try %1: the rest, from byte %2 of %3%4")
                                                 .arg(m_number)
                                                 .arg(m_from)
                                                 .arg(m_document.length)
                                                 .arg(still);
        }
    } else {
        qCInfo(logTransfer).noquote() << QStringLiteral("try %1: the whole package").arg(m_number);
    }
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines) {
        curl_slist *longer = curl_slist_append(list, line.constData());
        if (!longer) {
            curl_slist_free_all(list);
            return failure(Reason::OutOfMemory);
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
    Result result = configure(url, address, userAgent, headers.get());
    if (result.ok()) {
        if (const CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
            qCWarning(logTransfer).noquote() << "libcurl did not take the transfer:" << curl_multi_strerror(added);
            result = failure(added == CURLM_OUT_OF_MEMORY ? Reason::OutOfMemory : Reason::LibrarySetting);
        } else {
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
        }
    }
    // libcurl's own words, where it ended the try rather than a callback.
    const QString libraryText = m_verdict ? QString() : QString::fromUtf8(m_handles.errors).trimmed();
    qCInfo(logTransfer).noquote() << QStringLiteral("try %1 ended after %2 bytes of the package (%3 to %4 held): %5%6")
                                         .arg(m_number)
                                         .arg(m_bodyBytes)
                                         .arg(m_from)
                                         .arg(m_document.held)
                                         .arg(result.ok() ? QStringLiteral("done") : result.errorString(),
                                              libraryText.isEmpty()
                                                  ? QString()
                                                  : QStringLiteral(" (libcurl: %1)").arg(libraryText));
    // Nothing of this try stays with the handle.
    curl_easy_reset(easy);
    return result;
}

} // namespace vantrel
