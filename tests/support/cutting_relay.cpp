/*
 * Listens on a free loopback port and pairs each accepted socket with its own connection to the
 * upstream port, copying bytes both ways as they arrive and recording them under the connection's
 * index. The first connection has a byte budget for the answer, and once that is spent both sides
 * are closed; later connections pass whole.
 */
#include "support/cutting_relay.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace vantrel::test {

CuttingRelay::CuttingRelay(quint16 upstream, qint64 cutAfter)
    : m_upstream(upstream)
    , m_cutAfter(cutAfter)
{
    listen(QHostAddress::LocalHost, 0);
}

void CuttingRelay::incomingConnection(qintptr descriptor)
{
    auto *client = new QTcpSocket(this);
    client->setSocketDescriptor(descriptor);
    auto *server = new QTcpSocket(this);
    server->connectToHost(QHostAddress::LocalHost, m_upstream);
    const qsizetype index = requests.size();
    requests.append(QByteArray());
    answerHeads.append(QByteArray());
    auto passed = std::make_shared<QByteArray>();
    connect(client, &QTcpSocket::readyRead, server, [this, client, server, index] {
        const QByteArray bytes = client->readAll();
        requests[index] += bytes;
        server->write(bytes);
    });
    connect(server, &QTcpSocket::readyRead, client, [this, client, server, index, passed] {
        QByteArray bytes = server->readAll();
        const bool cuts = index == 0;
        if (cuts) {
            // The budget counts the head as well as the body: with a limit of 100 and 80 bytes
            // passed, a read of 50 is cut to 20.
            bytes.truncate(m_cutAfter - passed->size());
        }
        passed->append(bytes);
        client->write(bytes);
        const qsizetype headEnd = passed->indexOf("\r\n\r\n");
        if (headEnd >= 0 && answerHeads[index].isEmpty()) {
            answerHeads[index] = passed->left(headEnd + 4);
        }
        if (!cuts && !answerHeads[index].isEmpty()) {
            // Once the head is recorded, an uncut connection has no more use for the copy.
            passed->clear();
        } else if (cuts && passed->size() >= m_cutAfter) {
            bodyBeforeTheCut = passed->size() - answerHeads[index].size();
            server->abort();
            client->disconnectFromHost();
        }
    });
    connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    connect(client, &QTcpSocket::disconnected, server, &QTcpSocket::disconnectFromHost);
}

} // namespace vantrel::test
