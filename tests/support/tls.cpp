#include "support/tls.h"

#include "support/wine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>

namespace vantrel::test {

namespace {

// Everything the openssl command reads, so that the system's own
// configuration plays no part: the authority's database for `openssl ca`
// and the extensions of each kind of certificate.
constexpr char configuration[] = R"([req]
distinguished_name = name
prompt = no
[name]
CN = unused
[ca]
default_ca = authority
[authority]
database = index.txt
serial = serial
new_certs_dir = .
certificate = authority.pem
private_key = authority.key
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[authority_extensions]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[loopback]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
[other_host]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:update.vantrel.invalid
)";

// A time in the form that `openssl ca -startdate` takes.
QString certificateTime(int daysFromNow)
{
    return QDateTime::currentDateTimeUtc().addDays(daysFromNow).toString(QStringLiteral("yyyyMMddHHmmss'Z'"));
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QString whyNoTlsServer()
{
    if (!QSslSocket::supportsSsl()) {
        return QStringLiteral("no TLS backend available");
    }
    if (runningUnderWine()) {
        return QStringLiteral(
            "a TLS server on loopback fails under Wine's Schannel (\"Failed to load certificate chain\")");
    }
    return {};
}

TestCertificates::TestCertificates()
{
    make();
}

const TestCertificates *sharedCertificates()
{
    if (!whyNoTlsServer().isEmpty()) {
        return nullptr;
    }
    static TestCertificates *certificates = nullptr;
    if (!certificates) {
        certificates = new TestCertificates;
        // Gone with the application, while the TLS backend that holds the
        // certificates' keys is still loaded.
        qAddPostRoutine([] {
            delete certificates;
            certificates = nullptr;
        });
    }
    return certificates;
}

QSslConfiguration TestCertificates::server(Server which) const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const auto found = m_servers.find(which);
    if (found != m_servers.end()) {
        tls.setLocalCertificate(found->second.first);
        tls.setPrivateKey(found->second.second);
    }
    return tls;
}

bool TestCertificates::make()
{
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder for the certificates: %1").arg(m_folder.errorString());
        return false;
    }
    const QDir folder(m_folder.path());
    QFile config(folder.filePath(QStringLiteral("openssl.cnf")));
    QFile index(folder.filePath(QStringLiteral("index.txt")));
    QFile serial(folder.filePath(QStringLiteral("serial")));
    if (!config.open(QIODevice::WriteOnly) || config.write(configuration) < 0 || !index.open(QIODevice::WriteOnly)
        || !serial.open(QIODevice::WriteOnly) || serial.write("01\n") < 0) {
        m_error = QStringLiteral("the openssl configuration could not be written in %1").arg(folder.path());
        return false;
    }
    config.close();
    index.close();
    serial.close();

    const QString newKey = QStringLiteral("-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc");
    if (!openssl(QStringLiteral("req -x509 -config openssl.cnf -extensions authority_extensions %1 -keyout "
                                "authority.key -out authority.pem -days 36500 -subj /CN=vantrel-test-authority")
                     .arg(newKey))) {
        return false;
    }
    m_authority = QSslCertificate(contents(folder.filePath(QStringLiteral("authority.pem"))));
    if (m_authority.isNull()) {
        m_error = QStringLiteral("Qt could not read the authority's certificate");
        return false;
    }

    struct Made
    {
        Server which;
        const char *name;
        const char *extensions;
        int fromDay; // relative to today
        int toDay;
    };
    const Made made[] = {
        {Server::Loopback, "loopback", "loopback", -1, 3650},
        {Server::OtherHost, "other-host", "other_host", -1, 3650},
        {Server::Expired, "expired", "loopback", -30, -1},
        {Server::NotYetValid, "not-yet-valid", "loopback", 1, 30},
        {Server::SelfSigned, "self-signed", "loopback", 0, 3650},
    };
    for (const Made &certificate : made) {
        const QString name = QString::fromLatin1(certificate.name);
        const QString extensions = QString::fromLatin1(certificate.extensions);
        bool ok = false;
        if (certificate.which == Server::SelfSigned) {
            ok = openssl(QStringLiteral("req -x509 -config openssl.cnf -extensions %1 %2 -keyout %3.key -out %3.pem "
                                        "-days %4 -subj /CN=%3")
                             .arg(extensions, newKey, name, QString::number(certificate.toDay)));
        } else {
            ok = openssl(QStringLiteral("req -new -config openssl.cnf %1 -keyout %2.key -out %2.csr -subj /CN=%2")
                             .arg(newKey, name))
                 && openssl(QStringLiteral("ca -batch -notext -config openssl.cnf -extensions %1 -startdate %2 "
                                           "-enddate %3 -in %4.csr -out %4.pem")
                                .arg(extensions, certificateTime(certificate.fromDay),
                                     certificateTime(certificate.toDay), name));
        }
        if (!ok) {
            return false;
        }
        const QString path = folder.filePath(name);
        const QSslCertificate issued(contents(path + QStringLiteral(".pem")));
        const QSslKey key(contents(path + QStringLiteral(".key")), QSsl::Ec);
        if (issued.isNull() || key.isNull()) {
            m_error = QStringLiteral("Qt could not read the certificate or the key %1").arg(path);
            return false;
        }
        m_servers[certificate.which] = {issued, key};
    }
    return true;
}

bool TestCertificates::openssl(const QString &command)
{
    const QStringList arguments = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("the openssl command is not installed (tools/setup-deps.sh test installs it)");
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(m_folder.path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString printed = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        m_error
            = QStringLiteral("openssl %1 failed: %2").arg(command, printed.isEmpty() ? process.errorString() : printed);
        return false;
    }
    return true;
}

InetSettings trusting(const QSslCertificate &authority, InetSettings settings)
{
    settings.extraAuthorities = authority.toPem();
    return settings;
}

} // namespace vantrel::test
