#pragma once

#include "platform/inet.h"
#include "support/quick_retries.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

#include <map>
#include <utility>

namespace vantrel::test {

// Why no loopback TLS server can serve the tests on this system, or an empty
// text when one can.
QString whyNoTlsServer();

// Certificates made with the openssl command when the object is built, for
// that run only: an authority of the test's own and server certificates with
// their keys. Nothing of it is trusted until a transfer's settings say so.
//
//     TestCertificates certificates;
//     QVERIFY2(certificates.errorString().isEmpty(), qPrintable(certificates.errorString()));
//     Inet inet;
//     inet.setSettings(trusting(certificates.authority()));
//     MiniHttpServer secure(certificates.server(TestCertificates::Server::Loopback));
class TestCertificates
{
public:
    enum class Server {
        Loopback,    // issued by the authority for 127.0.0.1, valid now
        OtherHost,   // issued by the authority for update.vantrel.invalid only
        Expired,     // issued by the authority for 127.0.0.1, ended yesterday
        NotYetValid, // issued by the authority for 127.0.0.1, valid from tomorrow
        SelfSigned,  // for 127.0.0.1, valid now, issued by itself
    };

    TestCertificates();

    // Empty when every certificate was made; otherwise the command that
    // failed and what it printed.
    QString errorString() const { return m_error; }

    QSslCertificate authority() const { return m_authority; }
    // A server configuration that presents the certificate which.
    QSslConfiguration server(Server which) const;

private:
    bool make();
    // Runs the openssl command with the words of command as its arguments in
    // the certificates' folder; false, with errorString() set, if it failed.
    bool openssl(const QString &command);

    QTemporaryDir m_folder;
    QString m_error;
    QSslCertificate m_authority;
    std::map<Server, std::pair<QSslCertificate, QSslKey>> m_servers;
};

// The certificates that the TLS tests of one program share, made on the
// first call; null where no loopback TLS server can serve the tests
// (whyNoTlsServer() says why). Check their errorString() before use.
const TestCertificates *sharedCertificates();

// The transfer settings given, trusting authority besides the system's
// store.
InetSettings trusting(const QSslCertificate &authority, InetSettings settings = quickRetries());

} // namespace vantrel::test
