#include "platform/http_transfer.h"

#include "vantrel/config.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <cerrno>
#endif

namespace vantrel {

namespace {

using Kind = TransferResult::Kind;
using Clock = std::chrono::steady_clock;

// Every head of one transfer together: interim answers, redirects and
// trailers count too, so that no stream of header lines goes on for ever.
constexpr qint64 maxHeadBytes = 64 * 1024;
// The most of a server's reason phrase that reaches the page.
constexpr qsizetype maxPhraseLength = 100;

const QString invalidAnswer = QStringLiteral("the server's answer was not valid HTTP");
const QString headTooLong = QStringLiteral("the server's answer has too long a head");
const QString closedEarly = QStringLiteral("connection closed early");
const QString noAnswer = QStringLiteral("the server closed the connection without answering");
const QString timedOut = QStringLiteral("timed out");
const QString tooSlow = QStringLiteral("too slow");
const QString proxyWantsCredentials = QStringLiteral("the proxy wants credentials");
const QString insecureRedirect = QStringLiteral("insecure redirect refused");
const QString unsupportedRedirect = QStringLiteral("redirect to an unsupported address");
const QString noSecureConnection = QStringLiteral("the secure connection could not be set up");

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
    // Schannel reports no verification result, only its status names in
    // the text.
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
    return QStringLiteral("the server's certificate was refused");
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

} // namespace

struct HttpTransfer::Handles
{
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    char errors[CURL_ERROR_SIZE] = {};
    // The body's pieces on their way to the sink; kept, with its capacity,
    // from one transfer to the next.
    std::vector<char> gathered;

    ~Handles()
    {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
};

// One transfer: what the answers so far have said, and the body gathered
// for the sink. libcurl calls it back on the transfer thread.
class HttpTransfer::Run
{
public:
    Run(Handles &handles, const InetSettings &settings, PackageSink &sink, bool viaProxy, bool proxyNegotiates)
        : m_handles(handles)
        , m_settings(settings)
        , m_sink(sink)
        , m_viaProxy(viaProxy)
        , m_proxyNegotiates(proxyNegotiates)
        , m_started(Clock::now())
        , m_lastData(m_started)
    {
        m_handles.gathered.clear();
        m_handles.gathered.reserve(size_t(m_settings.readBytes + m_settings.receiveBytes));
    }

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

    // The moment by which something must happen, or the transfer ends as
    // timed out.
    Clock::time_point deadline() const
    {
        const Clock::time_point idle = m_lastData + m_settings.requestTimeout;
        return m_bodyArrived ? idle : std::min(idle, m_started + m_settings.firstByteTimeout);
    }

    // How the transfer ended, once libcurl has given it up with code.
    TransferResult outcome(CURLcode code);

private:
    size_t header(QByteArrayView line);
    size_t headEnded(size_t size);
    size_t body(const char *data, size_t size);
    bool flush();
    // Decides the outcome and ends the transfer: libcurl takes a short count
    // from a callback as a write error.
    size_t refuse(Kind kind, const QString &reason)
    {
        m_verdict = TransferResult(kind, reason);
        return 0;
    }
    TransferResult failure(CURLcode code) const;

    Handles &m_handles;
    const InetSettings &m_settings;
    PackageSink &m_sink;
    const bool m_viaProxy;
    // A 407 is a step of the proxy's handshake, not its last word.
    const bool m_proxyNegotiates;
    const Clock::time_point m_started;
    Clock::time_point m_lastData;
    std::optional<TransferResult> m_verdict;
    qint64 m_headBytes = 0;
    // The answer in progress: its status, reason phrase and first Location.
    bool m_expectStatus = true;
    int m_status = 0;
    QString m_phrase;
    QByteArray m_location;
    // The last head was a redirect that libcurl follows.
    bool m_redirecting = false;
    // The head of the package's answer has ended; what follows is its body.
    bool m_inBody = false;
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
        m_status = status;
        m_phrase = cleanPhrase(line.sliced(std::min(line.size(), codeEnd + 1)));
        m_location.clear();
        m_expectStatus = false;
        m_redirecting = false;
        return size_t(line.size());
    }
    if (line == "\r\n" || line == "\n") {
        return headEnded(size_t(line.size()));
    }
    constexpr QByteArrayView locationName = "location:";
    if (m_location.isEmpty() && line.size() > locationName.size()
        && line.first(locationName.size()).compare(locationName, Qt::CaseInsensitive) == 0) {
        m_location = line.sliced(locationName.size()).trimmed().toByteArray();
    }
    return size_t(line.size());
}

size_t HttpTransfer::Run::headEnded(size_t size)
{
    const bool interim = m_status >= 100 && m_status < 200 && m_status != 101;
    const bool followed = m_status >= 300 && m_status < 400 && !m_location.isEmpty();
    if (interim || followed || (m_status == 407 && m_proxyNegotiates)) {
        // libcurl reads the next answer itself: the real one after a 1xx, the
        // new address's after a redirect, the proxy's after a handshake step.
        m_expectStatus = true;
        if (followed) {
            // libcurl holds redirects to their number and to http and https;
            // that an https address never leads back to plain http is ours.
            char *scheme = nullptr;
            curl_easy_getinfo(m_handles.easy, CURLINFO_SCHEME, &scheme);
            if (scheme && qstricmp(scheme, "https") == 0 && schemeOf(m_location) == "http") {
                return refuse(Kind::Redirect, insecureRedirect);
            }
            m_redirecting = true;
            m_connected = false;
        }
        return size;
    }
    if (m_status == 407) {
        return refuse(Kind::Proxy, proxyWantsCredentials);
    }
    // An error page is not the package, and its status is all that is
    // reported: the transfer ends now rather than reading the page, which a
    // hostile server never ends. Of the other answers with a body, only 200
    // and 206 carry the document.
    if (m_status != 200 && m_status != 206) {
        return refuse(Kind::Http, httpReason(m_status, m_phrase));
    }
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
    if (gathered.empty() && qint64(size) >= m_settings.readBytes) {
        // Already a whole write's worth: no copy on the way.
        if (!m_sink.write(data, qint64(size))) {
            m_verdict = TransferResult(Kind::Write, m_sink.errorString());
            return 0;
        }
        return size;
    }
    gathered.insert(gathered.end(), data, data + size);
    if (qint64(gathered.size()) >= m_settings.readBytes && !flush()) {
        return 0;
    }
    return size;
}

bool HttpTransfer::Run::flush()
{
    std::vector<char> &gathered = m_handles.gathered;
    if (gathered.empty()) {
        return true;
    }
    if (!m_sink.write(gathered.data(), qint64(gathered.size()))) {
        m_verdict = TransferResult(Kind::Write, m_sink.errorString());
        return false;
    }
    gathered.clear();
    return true;
}

TransferResult HttpTransfer::Run::outcome(CURLcode code)
{
    if (code == CURLE_OK && !m_verdict) {
        if (!m_inBody) {
            // Only a handshake with the proxy ends so: libcurl gave it up and
            // returned the proxy's last answer.
            return m_status == 407 ? TransferResult(Kind::Proxy, proxyWantsCredentials)
                                   : TransferResult(Kind::InvalidAnswer, invalidAnswer);
        }
        if (!flush()) {
            return *m_verdict;
        }
        return TransferResult();
    }
    return m_verdict ? *m_verdict : failure(code);
}

TransferResult HttpTransfer::Run::failure(CURLcode code) const
{
    CURL *easy = m_handles.easy;
    const QString text = QString::fromUtf8(m_handles.errors).trimmed();
    long proxyStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    if (proxyStatus == 407) {
        return TransferResult(Kind::Proxy, proxyWantsCredentials);
    }
    if (proxyStatus >= 300) {
        return TransferResult(Kind::Proxy, QStringLiteral("the proxy did not connect to the server (%1)")
                                               .arg(httpReason(int(proxyStatus), QString())));
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransferResult(Kind::HostNotFound, QStringLiteral("host not found"));
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransferResult(Kind::Proxy, QStringLiteral("the proxy's host was not found"));
    case CURLE_COULDNT_CONNECT: {
        long systemError = 0;
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &systemError);
        if (systemError == connectionRefused) {
            return TransferResult(Kind::Refused, m_viaProxy ? QStringLiteral("the proxy refused the connection")
                                                            : QStringLiteral("connection refused"));
        }
        return TransferResult(Kind::Network, m_viaProxy ? QStringLiteral("the proxy could not be reached")
                                                        : QStringLiteral("the server could not be reached"));
    }
    case CURLE_OPERATION_TIMEDOUT:
        // Once connected, only the low-speed rule ends a transfer this way;
        // before that, the connect took too long.
        return TransferResult(Kind::TimedOut, m_connected ? tooSlow : timedOut);
    case CURLE_TOO_MANY_REDIRECTS:
        return TransferResult(Kind::Redirect, QStringLiteral("too many redirects"));
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Refused by the protocols allowed for redirects (file:, ftp:, data:),
        // or an answer in no HTTP version libcurl speaks (HTTP/0.9, garbage).
        return m_redirecting ? TransferResult(Kind::Redirect, unsupportedRedirect)
                             : TransferResult(Kind::InvalidAnswer, invalidAnswer);
    case CURLE_URL_MALFORMAT:
        return m_redirecting ? TransferResult(Kind::Redirect, unsupportedRedirect)
                             : TransferResult(Kind::Network, QStringLiteral("invalid address"));
    case CURLE_WEIRD_SERVER_REPLY:
        return TransferResult(Kind::InvalidAnswer, invalidAnswer);
    case CURLE_OUT_OF_MEMORY:
        // libcurl holds a header line in a buffer of its own, up to a bound;
        // a longer line ends the transfer here.
        return m_inBody ? TransferResult(Kind::Network, QStringLiteral("out of memory"))
                        : TransferResult(Kind::InvalidAnswer, headTooLong);
    case CURLE_GOT_NOTHING:
        return TransferResult(Kind::ClosedEarly, noAnswer);
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return TransferResult(Kind::ClosedEarly, m_headBytes == 0 ? noAnswer : closedEarly);
    case CURLE_PARTIAL_FILE:
        return TransferResult(Kind::ClosedEarly, closedEarly);
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verifyResult = 0;
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        return TransferResult(Kind::Tls, certificateReason(verifyResult, text));
    }
    case CURLE_SSL_CONNECT_ERROR:
#ifdef Q_OS_WIN
        // Schannel refuses some certificates in the handshake itself.
        if (const QString reason = certificateReason(0, text);
            reason != QStringLiteral("the server's certificate was refused")) {
            return TransferResult(Kind::Tls, reason);
        }
#endif
        // The library's own text names its internals ("error:0A00010B:SSL
        // routines::wrong version number"); most likely the server does not
        // speak TLS on that port.
        return TransferResult(Kind::Tls, noSecureConnection);
    case CURLE_SSL_CACERT_BADFILE:
        return TransferResult(Kind::Tls, QStringLiteral("the system's trusted authorities could not be read"));
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CLIENTCERT:
        return TransferResult(Kind::Tls, noSecureConnection);
    default:
        return TransferResult(Kind::Network,
                              shortText(text.isEmpty() ? QString::fromUtf8(curl_easy_strerror(code)) : text));
    }
}

HttpTransfer::HttpTransfer()
    : m_handles(std::make_unique<Handles>())
{
    // libcurl's global state is set up once, before the first handle and
    // before any transfer thread uses it.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised == CURLE_OK) {
        m_handles->multi = curl_multi_init();
        m_handles->easy = curl_easy_init();
        m_handles->headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    }
}

HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::wake()
{
    if (m_handles->multi) {
        curl_multi_wakeup(m_handles->multi);
    }
}

TransferResult HttpTransfer::get(const QUrl &url, const InetSettings &settings, PackageSink &sink,
                                 const std::atomic_bool &stop)
{
    Handles &handles = *m_handles;
    CURL *easy = handles.easy;
    if (!handles.multi || !easy || !handles.headers) {
        return TransferResult(Kind::Network, QStringLiteral("the network library could not be started"));
    }
    const ProxyChoice proxy = systemProxyFor(url);
#ifdef Q_OS_WIN
    // Corporate proxies expect the signed-in user's own credentials, which
    // Windows offers for Negotiate and NTLM when both names are empty.
    const bool proxyNegotiates = !proxy.address.isEmpty();
#else
    const bool proxyNegotiates = false;
#endif
    Run run(handles, settings, sink, !proxy.address.isEmpty(), proxyNegotiates);

    curl_easy_reset(easy);
    handles.errors[0] = '\0';
    const QByteArray address = url.toEncoded();
    // An https address leads to https only; a plain one may move up to
    // https, and Run refuses the way back.
    const char *protocols = url.scheme() == QLatin1String("https") ? "https" : "http,https";
    const QByteArray userAgent = QByteArrayLiteral("Vantrel/") + config::version;
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles.errors);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(settings.maxRedirects));
    // HTTP/2 would bring a second framing, with its own floods, for no gain
    // on one large download.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(settings.requestTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, long(settings.lowSpeedBytes));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(settings.lowSpeedTime.count()));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(settings.receiveBytes));
    // Without Accept-Encoding any coding would do for the server; identity
    // asks for the bytes it holds, which are stored as they come.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handles.headers);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.constData());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Run::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &run);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Run::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &run);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Run::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &run);
    // The proxy's answer to CONNECT is not the server's; libcurl reports
    // its status on its own.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The system's settings decide, not libcurl's reading of the
    // environment: an empty proxy means none, an empty list no exceptions.
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.address.constData());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (!proxy.user.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.constData());
    }
    // Basic alone goes with the first request, so that a 407 is the proxy's
    // last word; the handshakes of Negotiate and NTLM take a 407 or two.
    unsigned long proxyAuth = proxy.user.isEmpty() ? CURLAUTH_NONE : CURLAUTH_BASIC;
    if (proxyNegotiates) {
        proxyAuth |= CURLAUTH_NEGOTIATE | CURLAUTH_NTLM;
        if (proxy.user.isEmpty()) {
            curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
        }
    }
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, proxyAuth);
    if (!settings.extraAuthorities.isEmpty()) {
        curl_blob authorities{const_cast<char *>(settings.extraAuthorities.constData()),
                              size_t(settings.extraAuthorities.size()), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &authorities);
    }

    TransferResult result;
    curl_multi_add_handle(handles.multi, easy);
    while (true) {
        if (stop) {
            result = TransferResult(Kind::Cancelled, QStringLiteral("cancelled"));
            break;
        }
        int running = 0;
        if (const CURLMcode failed = curl_multi_perform(handles.multi, &running); failed != CURLM_OK) {
            result = TransferResult(Kind::Network, shortText(QString::fromUtf8(curl_multi_strerror(failed))));
            break;
        }
        if (running == 0) {
            int queued = 0;
            const CURLMsg *message = curl_multi_info_read(handles.multi, &queued);
            result = run.outcome(message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK);
            break;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point deadline = run.deadline();
        if (now >= deadline) {
            result = TransferResult(Kind::TimedOut, timedOut);
            break;
        }
        // libcurl wakes up for its own timers too (connect, low speed).
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        curl_multi_poll(handles.multi, nullptr, 0, int(std::min<qint64>(left.count(), 60'000)), nullptr);
    }
    curl_multi_remove_handle(handles.multi, easy);
    // Nothing of this transfer stays with the handle.
    curl_easy_reset(easy);
    return result;
}

} // namespace vantrel
