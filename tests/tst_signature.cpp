#include "platform/package_signature.h"
#include "support/fake_platform.h"
#include "support/mini_http_server.h"
#include "support/packages.h"
#include "support/step_three.h"
#include "support/wine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace vantrel;
using namespace vantrel::test;

Q_DECLARE_METATYPE(MiniHttpServer::Response)

// Packages signed with Debian's minisign, with keys made for this run.
class tst_Signature : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void signedPackageIsTaken_data();
    void signedPackageIsTaken();
    void badSignatureKeepsTheEarlierPackage_data();
    void badSignatureKeepsTheEarlierPackage();
    void signatureFileForms_data();
    void signatureFileForms();
    void withoutAKeyNoSignatureIsAskedFor();

private:
    QByteArray fixture(const char *name) const;
    QByteArray keyLine(const char *name) const;
    QString firstKey() const;

    QTemporaryDir m_madeHere;
    QString m_fixtures;
};

void tst_Signature::initTestCase()
{
    clearProxyVariables();
    if (runningUnderWine()) {
        // minisign is a program of the Linux side: the Windows run gets the
        // packages signed before it starts.
        m_fixtures = qEnvironmentVariable("VANTREL_SIGNED_PACKAGES");
        if (m_fixtures.isEmpty()) {
            QSKIP("VANTREL_SIGNED_PACKAGES names no folder of signed packages");
        }
        return;
    }
    QProcess sign;
    sign.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sign.start(QStringLiteral("bash"),
               {QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/sign_packages.sh"), m_madeHere.path()});
    QVERIFY(sign.waitForFinished(60'000));
    QCOMPARE(sign.exitCode(), 0);
    m_fixtures = m_madeHere.path();
    QVERIFY2(!QFile::exists(QDir(m_fixtures).filePath(QStringLiteral("first.key"))), "a secret key was left behind");
}

void tst_Signature::cleanup()
{
    verifyNoWindowLeft();
}

QByteArray tst_Signature::fixture(const char *name) const
{
    const QByteArray bytes = readFile(QDir(m_fixtures).filePath(QString::fromLatin1(name)));
    if (bytes.isEmpty()) {
        qFatal("cannot read the fixture %s", name);
    }
    return bytes;
}

// The key line of a .pub file, as a build takes it.
QByteArray tst_Signature::keyLine(const char *name) const
{
    return fixture(name).split('\n').value(1).trimmed();
}

QString tst_Signature::firstKey() const
{
    return QString::fromLatin1(keyLine("first.pub"));
}

namespace {

AdjustServices withKey(const QString &key)
{
    return [key](Services &services) {
        services.updatePublicKey = key;
    };
}

QByteArray withTrustedComment(QByteArray signature, const QByteArray &comment)
{
    QList<QByteArray> lines = signature.split('\n');
    lines[2] = "trusted comment: " + comment;
    return lines.join('\n');
}

} // namespace

void tst_Signature::signedPackageIsTaken_data()
{
    QTest::addColumn<QByteArray>("signatureFile");
    QTest::newRow("prehashed") << QByteArray("prehashed.minisig");
    QTest::newRow("legacy") << QByteArray("legacy.minisig");
}

void tst_Signature::signedPackageIsTaken()
{
    QFETCH(QByteArray, signatureFile);
    const QByteArray package = fixture("update.zip");
    StepThree step({}, {}, {}, withKey(firstKey()));
    step.server.setResponse("/update.zip.minisig", MiniHttpServer::ok(fixture(signatureFile.constData())));
    step.update(package);

    verifyFinished(step.page());
    QCOMPARE(readFile(step.zipPath()), package);
    QCOMPARE(strayFiles(QDir(step.folder)), QStringList());
    QCOMPARE(step.server.requestCount("/update.zip.minisig"), 1);
}

void tst_Signature::badSignatureKeepsTheEarlierPackage_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<MiniHttpServer::Response>("signature");
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("packageFetched");

    const QByteArray package = fixture("update.zip");
    QByteArray tampered = package;
    tampered[100] = char(tampered[100] ^ 0x20);
    const QString mismatch = QStringLiteral("the package's signature does not match");
    const auto served = [&](const char *name) {
        return MiniHttpServer::ok(fixture(name));
    };

    QTest::newRow("signed with another key") << firstKey() << served("other-key.minisig") << package
                                             << QStringLiteral("the package is signed with another key") << true;
    // The second key's bytes under the first key's id: the key id passes,
    // the signature itself must not.
    const auto keyBytes = [&](const char *name) {
        return QByteArray::fromBase64(keyLine(name));
    };
    const QByteArray spliced = keyBytes("first.pub").left(10) + keyBytes("second.pub").mid(10);
    QTest::newRow("another key under the signer's key id")
        << QString::fromLatin1(spliced.toBase64()) << served("prehashed.minisig") << package << mismatch << true;
    QTest::newRow("package changed") << firstKey() << served("prehashed.minisig") << tampered << mismatch << true;
    QTest::newRow("package changed, legacy signature")
        << firstKey() << served("legacy.minisig") << tampered << mismatch << true;
    QTest::newRow("trusted comment changed")
        << firstKey()
        << MiniHttpServer::ok(withTrustedComment(fixture("prehashed.minisig"), "timestamp:1 file:update.zip hashed"))
        << package << mismatch << true;
    QTest::newRow("signature missing") << firstKey() << MiniHttpServer::status(404, "Not Found") << package
                                       << QStringLiteral("the package's signature is missing") << false;
    QTest::newRow("signature file is garbage")
        << firstKey() << MiniHttpServer::ok(QByteArray("<html><body>Not here</body></html>\n")) << package
        << QStringLiteral("the package's signature file is not a minisign signature") << false;
    QTest::newRow("signature file too long")
        << firstKey() << MiniHttpServer::ok(fixture("prehashed.minisig") + QByteArray(maxSignatureFileBytes, '\n'))
        << package << QStringLiteral("the package's signature file is too long") << false;
    QTest::newRow("program's key is not a key")
        << QStringLiteral("RWQnot-a-key") << served("prehashed.minisig") << package
        << QStringLiteral("the program's public key is not a minisign key") << false;
}

// A failed check is a failed download: the page says why, Finish is not
// offered, and the update.zip of an earlier run stays as it was.
void tst_Signature::badSignatureKeepsTheEarlierPackage()
{
    QFETCH(QString, key);
    QFETCH(MiniHttpServer::Response, signature);
    QFETCH(QByteArray, package);
    QFETCH(QString, reason);
    QFETCH(bool, packageFetched);

    StepThree step({}, {}, {}, withKey(key));
    const QByteArray earlier("the package of an earlier run");
    writeFile(step.zipPath(), earlier);
    step.server.setResponse("/update.zip.minisig", signature);
    step.update(package);

    verifyFailed(step.page(), reason);
    QVERIFY2(explanation(step.page()).startsWith(QStringLiteral("The package the server sent was not stored: ")),
             qPrintable(explanation(step.page())));
    QCOMPARE(readFile(step.zipPath()), earlier);
    QCOMPARE(strayFiles(QDir(step.folder)), QStringList());
    QCOMPARE(step.server.requestCount("/update.zip") > 0, packageFetched);
}

void tst_Signature::signatureFileForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");

    const QByteArray good = fixture("prehashed.minisig");
    const QList<QByteArray> lines = good.split('\n');
    QTest::newRow("as minisign writes it") << good << true;
    QTest::newRow("without the last line end") << good.chopped(1) << true;
    QByteArray crlf = good;
    crlf.replace("\n", "\r\n");
    QTest::newRow("with CRLF line ends") << crlf << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("three lines") << lines.mid(0, 3).join('\n') << false;
    QTest::newRow("a fifth line") << good + "untrusted comment: more\n" << false;
    QTest::newRow("no untrusted comment") << QByteArray(good).replace("untrusted comment: ", "comment: ") << false;
    QTest::newRow("no trusted comment") << QByteArray(good).replace("trusted comment: ", "comment: ") << false;
    QByteArray shortLine = good;
    shortLine.replace(lines[1], lines[1].left(40));
    QTest::newRow("signature cut short") << shortLine << false;
    QByteArray space = good;
    space.replace(lines[1], lines[1].left(20) + ' ' + lines[1].mid(20));
    QTest::newRow("space inside the base64") << space << false;
    QByteArray algorithm = good;
    algorithm.replace(lines[1], "RX" + lines[1].mid(2));
    QTest::newRow("unknown algorithm") << algorithm << false;
}

void tst_Signature::signatureFileForms()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QCOMPARE(PackageSignature::parse(text).has_value(), valid);
}

// A build without a public key speaks as it always did: one request, for
// the package, over http.
void tst_Signature::withoutAKeyNoSignatureIsAskedFor()
{
    const QByteArray package = fixture("update.zip");
    StepThree step;
    step.server.setResponse("/update.zip.minisig", MiniHttpServer::ok(fixture("prehashed.minisig")));
    QVERIFY(step.page().downloadAddress().startsWith(QStringLiteral("http://")));
    step.update(package);

    verifyFinished(step.page());
    QCOMPARE(step.server.requestCount("/update.zip"), 1);
    QCOMPARE(step.server.requestCount("/update.zip.minisig"), 0);
}

QTEST_MAIN(tst_Signature)
#include "tst_signature.moc"
