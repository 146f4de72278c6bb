#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace vantrel::test {

// Why no nginx can serve the tests on this system, or an empty text when one
// can.
QString whyNoNginx();

// nginx on 127.0.0.1 for one test, serving the files of the folder root,
// started when the object is built and ended when it goes.
//
//     NginxServer nginx(site.path());
//     QVERIFY2(nginx.errorString().isEmpty(), qPrintable(nginx.errorString()));
//     inet.OpenURL(QStringLiteral("http://127.0.0.1:%1/update.zip").arg(nginx.port()), sink);
class NginxServer
{
public:
    explicit NginxServer(const QString &root);
    ~NginxServer();
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Empty once nginx takes connections; otherwise why it does not.
    QString errorString() const { return m_error; }
    quint16 port() const { return m_port; }

private:
    bool start(const QString &root);

    QTemporaryDir m_folder;
    QProcess m_nginx;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace vantrel::test
