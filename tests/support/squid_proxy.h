#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vantrel::test {

// Why no squid proxy can serve the tests on this system, or an empty text
// when one can.
QString whyNoSquid();

// A squid proxy on 127.0.0.1 for one test, started when the object is built
// and ended when it goes. Only its own hosts file resolves the names it is
// given (each to 127.0.0.1), so a transfer reaches them through the proxy or
// not at all; it serves only requests with the Basic credentials it is given.
//
//     SquidProxy proxy({"update.vantrel.test"}, "vantrel", "s3cret");
//     QVERIFY2(proxy.errorString().isEmpty(), qPrintable(proxy.errorString()));
//     qputenv("http_proxy", proxy.url("vantrel", "s3cret"));
class SquidProxy
{
public:
    SquidProxy(const QStringList &names, const QByteArray &user, const QByteArray &password);
    ~SquidProxy();
    SquidProxy(const SquidProxy &) = delete;
    SquidProxy &operator=(const SquidProxy &) = delete;

    // Empty once the proxy takes connections; otherwise why it does not.
    QString errorString() const { return m_error; }
    // The proxy's address with the credentials given, as a proxy variable
    // of the environment names it: http://user:password@127.0.0.1:port, or
    // without credentials when user is empty.
    QByteArray url(const QByteArray &user, const QByteArray &password) const;

private:
    bool start();
    bool writeFile(const QString &name, const QByteArray &contents);

    QTemporaryDir m_folder;
    QProcess m_squid;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace vantrel::test
