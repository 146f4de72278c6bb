#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>

namespace vantrel::test {

// Passes each connection on to a server on loopback, and cuts the first one
// off, as a broken line would, once cutAfter bytes of the server's answer
// have passed.
class CuttingRelay : public QTcpServer
{
public:
    CuttingRelay(quint16 upstream, qint64 cutAfter);

    // What each connection's client sent, all its requests together, and the
    // head of the first answer it got.
    QList<QByteArray> requests;
    QList<QByteArray> answerHeads;
    // The bytes of the body that reached the client on the cut connection.
    qint64 bodyBeforeTheCut = 0;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    quint16 m_upstream;
    qint64 m_cutAfter;
};

} // namespace vantrel::test
