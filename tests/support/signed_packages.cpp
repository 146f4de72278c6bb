#include "support/signed_packages.h"

#include "support/packages.h"
#include "support/wine.h"

#include <QDir>
#include <QProcess>

namespace vantrel::test {

SignedPackages::SignedPackages()
{
    if (runningUnderWine()) {
        // minisign is a program of the Linux side.
        m_folder = qEnvironmentVariable("VANTREL_SIGNED_PACKAGES");
        if (m_folder.isEmpty()) {
            m_problem = QStringLiteral("VANTREL_SIGNED_PACKAGES names no folder of signed packages");
        }
        return;
    }
    QProcess sign;
    sign.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sign.start(QStringLiteral("bash"),
               {QStringLiteral(VANTREL_SOURCE_DIR "/tests/support/sign_packages.sh"), m_madeHere.path()});
    if (!sign.waitForFinished(60'000) || sign.exitStatus() != QProcess::NormalExit || sign.exitCode() != 0) {
        m_problem = QStringLiteral("tests/support/sign_packages.sh failed");
        return;
    }
    m_folder = m_madeHere.path();
    if (!QDir(m_folder).entryList({QStringLiteral("*.key")}).isEmpty()) {
        m_problem = QStringLiteral("tests/support/sign_packages.sh left secret keys behind");
    }
}

QString SignedPackages::path(const char *name) const
{
    return QDir(m_folder).filePath(QString::fromLatin1(name));
}

QByteArray SignedPackages::file(const char *name) const
{
    const QByteArray bytes = readFile(path(name));
    if (bytes.isEmpty()) {
        qFatal("cannot read the fixture %s", name);
    }
    return bytes;
}

QByteArray SignedPackages::keyLine(const char *name) const
{
    return file((QByteArray(name) + ".pub").constData()).split('\n').value(1).trimmed();
}

QString SignedPackages::keys(std::initializer_list<const char *> names) const
{
    QByteArrayList lines;
    for (const char *name : names) {
        lines.append(keyLine(name));
    }
    return QString::fromLatin1(lines.join(','));
}

} // namespace vantrel::test
