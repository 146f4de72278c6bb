/*
 * Plays scripted HTTP answers over loopback sockets, plain or TLS, and records the requests that
 * led to them. Each accepted socket gets a Connection that gathers bytes until a request head is
 * complete, logs it under its path, asks the server for the response and sends that whole or in
 * timed pieces. The response then decides whether the connection is closed, reset, held or used
 * again. Scripts are looked up when a head is complete, so a test can change them between
 * requests.
 */
#include "support/mini_http_server.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace vantrel::test {

// One accepted connection: collects the request head, then plays the script.
class MiniHttpServer::Connection : public QObject
{
public:
    Connection(MiniHttpServer *server, QTcpSocket *socket, int number)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
        , m_number(number)
    {
        // The connection owns the socket and the server owns the connection, so destroying the
        // server ends whatever is still open.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::readRequest);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(&m_pieces, &QTimer::timeout, this, &Connection::sendPiece);
    }

private:
    void readRequest()
    {
        m_request += m_socket->readAll();
        if (m_answered || !m_request.contains("\r\n\r\n")) {
            return;
        }
        m_answered = true;
        // "GET /path?query HTTP/1.1"
        const QList<QByteArray> requestLine = m_request.left(m_request.indexOf("\r\n")).split(' ');
        QByteArray path = requestLine.value(1);
        // The query is dropped before the lookup, so "/a.zip?v=2" is answered and counted as
        // "/a.zip".
        path.truncate(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'));
        QList<Request> &requests = m_server->m_requests[path];
        const qsizetype headBytes = m_request.indexOf("\r\n\r\n") + 4;
        requests.append({m_request.left(headBytes), m_server->m_clock.elapsed(), m_number});
        // What came after the head is the next request's, on a connection
        // that is kept.
        m_request.remove(0, headBytes);
        // The request is already in the list, so its index is the size less one: 0 for the first
        // request to this path.
        m_response = m_server->responseFor(path, requests.last(), int(requests.size() - 1));

        // A negative sendBytes means the whole body, and a value beyond the end is capped: 500 for
        // a body of 200 bytes sends 200.
        const qsizetype bodyBytes
            = m_response.sendBytes < 0 ? m_response.body.size() : qMin(m_response.sendBytes, m_response.body.size());
        m_toSend = m_response.body.left(bodyBytes);
        if (m_response.delay.count() > 0) {
            // With this as the context, the pending answer is dropped if the connection is deleted
            // during the delay.
            QTimer::singleShot(m_response.delay, this, &Connection::answer);
            return;
        }
        answer();
    }

    void answer()
    {
        m_socket->write(m_response.head);
        // The head goes out at once and the first piece follows one interval later. An empty body
        // has no pieces and takes the direct way to end().
        if (m_response.pieceBytes > 0 && !m_toSend.isEmpty()) {
            m_pieces.start(m_response.pieceInterval);
            return;
        }
        m_socket->write(m_toSend);
        end();
    }

    void sendPiece()
    {
        // mid() shortens the last piece: 150 bytes in pieces of 64 go out as 64, 64 and 22, and
        // m_sent ends at 192, which is why the test below is >=.
        m_socket->write(m_toSend.mid(m_sent, m_response.pieceBytes));
        m_sent += m_response.pieceBytes;
        if (m_sent >= m_toSend.size()) {
            m_pieces.stop();
            end();
        }
    }

    void end()
    {
        switch (m_response.then) {
        case Then::Close:
            // Bytes still buffered are written before the socket closes; its disconnected signal
            // then deletes this connection.
            m_socket->disconnectFromHost();
            break;
        case Then::Reset:
            resetWhenFlushed();
            break;
        case Then::Hold:
            break;
        case Then::Next:
            // The state is reset before reading on, because the next request may already be in
            // m_request, and no further readyRead would announce it.
            m_answered = false;
            m_sent = 0;
            readRequest();
            break;
        }
    }

    // Everything written must reach the peer before the reset, or the kernel
    // drops it and the test would see a reset before any body.
    void resetWhenFlushed()
    {
        // Runs again after each bytesWritten until the buffer is empty; the unique connection
        // keeps these repeated calls from adding more slots.
        if (m_socket->bytesToWrite() > 0) {
            connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::resetWhenFlushed, Qt::UniqueConnection);
            return;
        }
        const linger abortive{1, 0};
        ::setsockopt(m_socket->socketDescriptor(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abortive),
                     sizeof abortive);
        m_socket->abort();
        deleteLater();
    }

    MiniHttpServer *m_server;
    QTcpSocket *m_socket;
    const int m_number;
    QTimer m_pieces;
    // Received bytes not yet taken by a request; may hold the start of the next one.
    QByteArray m_request;
    // Set from a complete request head until a Then::Next response has been sent. Meanwhile
    // incoming bytes are only collected, so two answers cannot overlap.
    bool m_answered = false;
    Response m_response;
    QByteArray m_toSend;
    qsizetype m_sent = 0;
};

QByteArray MiniHttpServer::head(int status, const QByteArray &phrase, const Headers &headers)
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + phrase + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : headers) {
        text += name + ": " + value + "\r\n";
    }
    return text + "\r\n";
}

MiniHttpServer::Response MiniHttpServer::ok(const QByteArray &body)
{
    return status(200, "OK", body);
}

MiniHttpServer::Response MiniHttpServer::okWithoutLength(const QByteArray &body)
{
    return {head(200, "OK"), body};
}

MiniHttpServer::Response MiniHttpServer::status(int status, const QByteArray &phrase, const QByteArray &body)
{
    return {head(status, phrase, {{"Content-Type", "text/plain"}, {"Content-Length", QByteArray::number(body.size())}}),
            body};
}

MiniHttpServer::Response MiniHttpServer::redirect(int status, const QByteArray &location)
{
    return {
        head(status, status == 301 ? "Moved Permanently" : "Found", {{"Location", location}, {"Content-Length", "0"}}),
        {}};
}

// chunkBytes must be positive, or the loop would not advance. Chunk sizes are written in
// hexadecimal, so a chunk of 26 bytes starts with "1a".
MiniHttpServer::Response MiniHttpServer::chunked(const QByteArray &body, qsizetype chunkBytes, bool cutOff)
{
    QByteArray encoded;
    // Stays -1 without cutOff or with an empty body, which sendBytes takes as sending everything.
    qsizetype cut = -1;
    for (qsizetype at = 0; at < body.size(); at += chunkBytes) {
        const QByteArray chunk = body.mid(at, chunkBytes);
        // For 10 bytes in chunks of 4, the first two chunks encode to 18 bytes; the cut falls at
        // 18 + 1 + 2 + 1 = 22, after the size line and one of the last chunk's two bytes.
        if (cutOff && at + chunk.size() >= body.size()) {
            // Half of the last chunk, so the client is inside a chunk when the connection ends.
            cut = encoded.size() + QByteArray::number(chunk.size(), 16).size() + 2 + chunk.size() / 2;
        }
        encoded += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    encoded += "0\r\n\r\n";
    Response response{head(200, "OK", {{"Transfer-Encoding", "chunked"}}), encoded};
    response.sendBytes = cut;
    return response;
}

MiniHttpServer::Response MiniHttpServer::truncated(const QByteArray &body, qsizetype sentBytes, Then then)
{
    // Content-Length is computed from the full body here, so it still promises more than sentBytes
    // delivers.
    Response response = ok(body);
    response.sendBytes = sentBytes;
    response.then = then;
    return response;
}

// Head and body stay empty, so the normal sending path writes nothing and then holds the
// connection.
MiniHttpServer::Response MiniHttpServer::silent()
{
    Response response;
    response.then = Then::Hold;
    return response;
}

MiniHttpServer::Response MiniHttpServer::keepAlive(Response response)
{
    // Matches the exact line that head() writes; a hand-made head that spells it differently is
    // left as it is.
    response.head.replace("Connection: close\r\n", "");
    response.then = Then::Next;
    return response;
}

MiniHttpServer::MiniHttpServer(QObject *parent)
    : QTcpServer(parent)
    , m_notFound(status(404, "Not Found", "not found"))
{
    m_clock.start();
    listen(QHostAddress::LocalHost, 0);
}

MiniHttpServer::MiniHttpServer(const QSslConfiguration &tls, QObject *parent)
    : MiniHttpServer(parent)
{
    // The delegated constructor is already listening, but connections are handed over from the
    // event loop, so none is handled before these two are set.
    m_tls = true;
    m_tlsConfiguration = tls;
}

MiniHttpServer::~MiniHttpServer() = default;

void MiniHttpServer::setResponse(const QByteArray &path, const Response &response)
{
    // A path has either a response or a responder, and the last one set wins. Without this removal
    // an older responder would still answer, since responseFor() looks there first.
    m_responders.remove(path);
    m_responses.insert(path, response);
}

void MiniHttpServer::setResponder(const QByteArray &path, const Responder &responder)
{
    m_responses.remove(path);
    m_responders.insert(path, responder);
}

QByteArray MiniHttpServer::Request::header(QByteArrayView name) const
{
    const QList<QByteArray> lines = head.split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && QByteArrayView(line).first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

QUrl MiniHttpServer::url(const QByteArray &path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(serverPort())
                    .arg(QString::fromLatin1(path)));
}

void MiniHttpServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    // Created before the handshake starts, so its slots are in place when the first decrypted
    // bytes arrive. A socket that rejected its descriptor uses up no connection number.
    new Connection(this, socket, m_connections++);
    if (m_tls) {
        auto *tlsSocket = static_cast<QSslSocket *>(socket);
        tlsSocket->setSslConfiguration(m_tlsConfiguration);
        tlsSocket->startServerEncryption();
    }
}

MiniHttpServer::Response MiniHttpServer::responseFor(const QByteArray &path, const Request &request, int index) const
{
    if (const auto responder = m_responders.constFind(path); responder != m_responders.constEnd()) {
        return (*responder)(request, index);
    }
    const auto found = m_responses.constFind(path);
    return found == m_responses.constEnd() ? m_notFound : *found;
}

ClosingServer::ClosingServer(QObject *parent)
    : QTcpServer(parent)
{
    listen(QHostAddress::LocalHost, 0);
}

QUrl ClosingServer::url(const QByteArray &path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QString::fromLatin1(path)));
}

void ClosingServer::incomingConnection(qintptr socketDescriptor)
{
    // The local socket takes over the descriptor, so the connection is gone by the time this
    // function returns.
    QTcpSocket socket;
    socket.setSocketDescriptor(socketDescriptor);
    socket.close();
}

void clearProxyVariables()
{
    // Environment names are case-sensitive on Unix, so both spellings have to be cleared.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        qunsetenv(name);
    }
}

} // namespace vantrel::test
