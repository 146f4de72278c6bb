#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace vantrel::test {

// A proxy program on 127.0.0.1 that a test starts, with its files in a
// folder of its own; it ends with the object. SquidProxy and TinyProxy are
// the ones the tests use.
class ProxyProcess
{
public:
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess &) = delete;
    ProxyProcess &operator=(const ProxyProcess &) = delete;

    // Empty once the proxy takes connections; otherwise why it does not.
    QString errorString() const { return m_error; }
    // The proxy's address with the credentials given, as a proxy variable
    // of the environment names it: http://user:password@127.0.0.1:port, or
    // without credentials when user is empty.
    QByteArray url(const QByteArray &user, const QByteArray &password) const;

protected:
    ProxyProcess();
    // The proxy's folder, which the proxy, run as another user by a root
    // that starts it, may read.
    QString folder() const { return m_folder.path(); }
    // Writes a file of the proxy's folder; false, with the reason as the
    // error, when it could not.
    bool writeFile(const QString &name, const QByteArray &contents);
    // Starts program on a free port, with the arguments that arguments()
    // gives for the port once it has written its configuration, and waits
    // until it says ready; a port another program took first is tried again
    // with another. False, with the reason as the error, when it never says
    // so.
    bool start(const QString &program, const std::function<QStringList(quint16 port)> &arguments,
               const QByteArray &ready);
    void fail(const QString &why) { m_error = why; }

private:
    bool startOnce(const QString &program, const std::function<QStringList(quint16 port)> &arguments,
                   const QByteArray &ready);

    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace vantrel::test
