#include "platform/transfer_system.h"

#include <winsock2.h>

#include <algorithm>
#include <initializer_list>

namespace vantrel::transferSystem {

long connectionRefusedError()
{
    return WSAECONNREFUSED;
}

// Schannel reports no verification result, only its status names in the
// text: the reason they give, or none when the text names no certificate
// fault.
std::optional<Reason> certificateFaultInHandshake(const QString &text)
{
    const auto names = [&text](std::initializer_list<const char *> words) {
        return std::any_of(words.begin(), words.end(),
                           [&text](const char *word) { return text.contains(QLatin1String(word)); });
    };
    if (names({"UNTRUSTED_ROOT", "PARTIAL_CHAIN", "CERT_E_CHAINING", "CERT_E_UNTRUSTEDROOT"})) {
        return Reason::CertificateNotTrusted;
    }
    if (names({"WRONG_PRINCIPAL", "CERT_E_CN_NO_MATCH", "CertGetNameString", "name verification"})) {
        return Reason::CertificateForAnotherHost;
    }
    if (names({"NOT_TIME_VALID", "SEC_E_CERT_EXPIRED", "CERT_E_EXPIRED"})) {
        return Reason::CertificateExpiredOrNotValidYet;
    }
    if (names({"IS_REVOKED", "CRYPT_E_REVOKED"})) {
        return Reason::CertificateRevoked;
    }
    return std::nullopt;
}

std::optional<Reason> refusedCertificate(long, const QString &text)
{
    return certificateFaultInHandshake(text);
}

// Corporate proxies expect the signed-in user's own credentials, which
// Windows offers for Negotiate and NTLM when both names are empty.
bool proxyGetsSignedInUser()
{
    return true;
}

} // namespace vantrel::transferSystem
