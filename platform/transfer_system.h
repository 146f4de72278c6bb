#pragma once

#include "platform/reasons.h"

#include <QString>

#include <optional>

namespace vantrel::transferSystem {

// What the transfer reads differently on each system, where libcurl reports
// through the system's own calls and its TLS library (OpenSSL on Linux,
// Schannel on Windows). One implementation per system, in platform/posix/
// and platform/windows/.

// The error number (CURLINFO_OS_ERRNO) of a connection that the other end
// refused.
long connectionRefusedError();

// Why the server's certificate was refused (CURLE_PEER_FAILED_VERIFICATION),
// from the TLS library's verification result (CURLINFO_SSL_VERIFYRESULT) and
// libcurl's error text; nothing when neither names the reason.
std::optional<Reason> refusedCertificate(long verifyResult, const QString &text);

// The certificate fault that a failed handshake (CURLE_SSL_CONNECT_ERROR)
// names in libcurl's error text, where the TLS library refuses some
// certificates in the handshake itself; nothing for any other failure.
std::optional<Reason> certificateFaultInHandshake(const QString &text);

// Whether a proxy is offered the signed-in user's own credentials
// (Negotiate or NTLM) besides any that its address names.
bool proxyGetsSignedInUser();

} // namespace vantrel::transferSystem
