#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <initializer_list>

namespace vantrel::test {

// The packages, keys and signatures of tests/support/sign_packages.sh, made
// with Debian's minisign for this run; a Windows run under Wine takes them
// from the folder that VANTREL_SIGNED_PACKAGES names, signed before it started.
class SignedPackages
{
public:
    SignedPackages();

    // Empty when the packages are there; otherwise why not.
    QString problem() const { return m_problem; }
    // The bytes of the named file; the test ends when it cannot be read.
    QByteArray file(const char *name) const;
    // The key line of the named .pub file ("first"), as a build takes it.
    QByteArray keyLine(const char *name) const;
    // The key lines of the named keys, as a build with those keys takes them.
    QString keys(std::initializer_list<const char *> names) const;
    QString path(const char *name) const;

private:
    QTemporaryDir m_madeHere;
    QString m_folder;
    QString m_problem;
};

} // namespace vantrel::test
