#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

namespace vantrel::test {

// A scripted HTTP/1.1 server on 127.0.0.1 for tests and benchmarks, in the
// spirit of qtbase's MiniHttpServer. It listens on a free port as soon as it
// is constructed and answers every request from the script for its path:
//
//     MiniHttpServer server;
//     server.setResponse("/update.zip", MiniHttpServer::ok("PK..."));
//     auto slow = MiniHttpServer::ok(body);
//     slow.pieceBytes = 64;                      // 64 bytes every 10 ms
//     server.setResponse("/slow", slow);
//     inet.OpenURL(server.url("/update.zip").toString());
//     QCOMPARE(server.requestCount("/update.zip"), 1);
//
// A responder answers each request as it sees fit, from its head and its
// number; requests() keeps every head. A path without a script gets "404 Not
// Found". Every response ends its connection (the builders send "Connection:
// close"), so each request the client makes arrives on a connection of its
// own, unless keepAlive() made it one that leaves the connection open for the
// next request.
class MiniHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    // What happens once the bytes of a response have been sent.
    enum class Then {
        Close, // orderly close (FIN)
        Reset, // SO_LINGER 0 and close, so that the peer sees a reset (RST)
        Hold,  // keep the connection open and send nothing more, until the server is destroyed
        Next,  // keep the connection open and answer the next request that arrives on it
    };

    struct Response
    {
        QByteArray head;          // status line and headers up to and including the empty line, sent as given
        QByteArray body;          // sent after the head, as given (already chunk-encoded for chunked responses)
        qsizetype sendBytes = -1; // send only the first sendBytes of body; -1 sends all of it
        Then then = Then::Close;
        qsizetype pieceBytes = 0; // > 0: send the body in pieces of this size, one per pieceInterval
        std::chrono::milliseconds pieceInterval{10};
        std::chrono::milliseconds delay{0}; // between the request's arrival and the first byte sent
    };

    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // A request as it arrived: its head, and when, in milliseconds since the
    // server started.
    struct Request
    {
        QByteArray head;
        qint64 arrivedMs = 0;
        // The connection it came on, counted from 0 in the order they came.
        int connection = 0;
        // The value of the first header field called name; empty without one.
        QByteArray header(QByteArrayView name) const;
    };
    // Answers the request for a path, the index-th for it (from 0).
    using Responder = std::function<Response(const Request &request, int index)>;

    // "HTTP/1.1 <status> <phrase>", "Connection: close", the given headers and the empty line.
    static QByteArray head(int status, const QByteArray &phrase, const Headers &headers = {});
    // 200 with Content-Length.
    static Response ok(const QByteArray &body);
    // 200 without Content-Length: the body ends when the connection closes.
    static Response okWithoutLength(const QByteArray &body);
    // Any status with a plain-text body and its Content-Length.
    static Response status(int status, const QByteArray &phrase, const QByteArray &body = {});
    // 301 or 302 to location (a path on this server or a whole URL).
    static Response redirect(int status, const QByteArray &location);
    // 200 with "Transfer-Encoding: chunked", body split into chunks of chunkBytes.
    // cutOff ends the connection in the middle of the body, before the last chunk.
    static Response chunked(const QByteArray &body, qsizetype chunkBytes, bool cutOff = false);
    // 200 announcing Content-Length of body but sending only its first sentBytes, then then.
    static Response truncated(const QByteArray &body, qsizetype sentBytes, Then then = Then::Close);
    // Accepts the connection, reads the request and never answers.
    static Response silent();
    // The same response without "Connection: close", and the connection kept
    // for the next request once it has been sent whole.
    static Response keepAlive(Response response);

    // Plain HTTP on 127.0.0.1 at a free port.
    explicit MiniHttpServer(QObject *parent = nullptr);
    // HTTPS with the given server configuration (certificate and key).
    explicit MiniHttpServer(const QSslConfiguration &tls, QObject *parent = nullptr);
    ~MiniHttpServer() override;

    void setResponse(const QByteArray &path, const Response &response);
    // Answers each request for path as responder says, once its head has
    // arrived; it runs on the server's thread.
    void setResponder(const QByteArray &path, const Responder &responder);

    // The address of path on this server, with the scheme http or https.
    QUrl url(const QByteArray &path) const;
    quint16 port() const { return serverPort(); }

    // Requests received for path so far; a request counts once its head has arrived.
    int requestCount(const QByteArray &path) const { return int(m_requests.value(path).size()); }
    QList<Request> requests(const QByteArray &path) const { return m_requests.value(path); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    class Connection;
    friend class Connection;

    Response responseFor(const QByteArray &path, const Request &request, int index) const;

    QHash<QByteArray, Response> m_responses;
    QHash<QByteArray, Responder> m_responders;
    QHash<QByteArray, QList<Request>> m_requests;
    QElapsedTimer m_clock;
    int m_connections = 0;
    Response m_notFound;
    bool m_tls = false;
    QSslConfiguration m_tlsConfiguration;
};

// Accepts every connection on 127.0.0.1 and closes it at once, before the
// request arrives.
class ClosingServer : public QTcpServer
{
public:
    explicit ClosingServer(QObject *parent = nullptr);
    QUrl url(const QByteArray &path) const;

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

// The transfer uses the system's proxy settings; a test that talks to its
// own loopback server clears the proxy variables first.
void clearProxyVariables();

} // namespace vantrel::test
