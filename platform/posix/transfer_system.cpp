#include "platform/transfer_system.h"

#include <cerrno>

namespace vantrel::transferSystem {

namespace {

// The verification results of OpenSSL (X509_V_ERR_*) that libcurl reports
// through CURLINFO_SSL_VERIFYRESULT; their values are OpenSSL's ABI.
enum OpenSslVerifyResult : long {
    // libcurl's mark until the chain's result is read, after its own check
    // of the host name.
    notReadYet = 1,
    unableToGetIssuer = 2,
    signatureFailure = 7,
    notYetValid = 9,
    expired = 10,
    selfSigned = 18,
    selfSignedInChain = 19,
    unableToGetLocalIssuer = 20,
    unableToVerifyLeaf = 21,
    revoked = 23,
    invalidAuthority = 24,
    pathTooLong = 25,
    invalidPurpose = 26,
    untrusted = 27,
    rejected = 28,
};

} // namespace

long connectionRefusedError()
{
    return ECONNREFUSED;
}

// A chain that leads to no trusted authority vouches for nothing, so that is
// named first; a certificate for another host is not the server's at all.
std::optional<Reason> refusedCertificate(long verifyResult, const QString &)
{
    switch (verifyResult) {
    case unableToGetIssuer:
    case signatureFailure:
    case selfSigned:
    case selfSignedInChain:
    case unableToGetLocalIssuer:
    case unableToVerifyLeaf:
    case invalidAuthority:
    case pathTooLong:
    case invalidPurpose:
    case untrusted:
    case rejected:
        return Reason::CertificateNotTrusted;
    case expired:
        return Reason::CertificateExpired;
    case notYetValid:
        return Reason::CertificateNotValidYet;
    case revoked:
        return Reason::CertificateRevoked;
    case notReadYet:
        // The chain passed the handshake; libcurl's own check of the host
        // name, which comes before the chain's result is read, refused it.
        return Reason::CertificateForAnotherHost;
    default:
        return std::nullopt;
    }
}

// OpenSSL refuses certificates only in the verification that libcurl
// reports on its own.
std::optional<Reason> certificateFaultInHandshake(const QString &)
{
    return std::nullopt;
}

// Proxy credentials on Linux are the ones in the proxy's address, as Basic.
bool proxyGetsSignedInUser()
{
    return false;
}

} // namespace vantrel::transferSystem
