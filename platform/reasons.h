#pragma once

#include "platform/result.h"

#include <QString>

#include <cstddef>
#include <iterator>

namespace vantrel {

// Every reason that the platform layer gives for an operation that failed,
// in the short words that the download page shows. The words of the system
// and of a server (an error message, a reason phrase) come on top of these.
//
// A new reason is one name here and one row in reasonTexts below, in the
// same place: the compiler checks that the two agree.
enum class Reason {
    // The transfer control
    Busy,
    InvalidAddress,
    UnsupportedProtocol,
    LibraryNotStarted,
    LibrarySetting,
    TransferModuleMissing,
    TransferModuleNotLoaded,
    OutOfMemory,
    // The way to the server
    HostNotFound,
    ConnectionRefused,
    ServerUnreachable,
    ProxyHostNotFound,
    ProxyRefusedConnection,
    ProxyUnreachable,
    ProxyWantsCredentials,
    ProxyAnswered,
    TimedOut,
    TooSlow,
    ClosedEarly,
    NoAnswer,
    // The server's answers
    ServerAnswered,
    InvalidAnswer,
    HeadTooLong,
    NotResumed,
    OnlyPart,
    TooManyRedirects,
    InsecureRedirect,
    UnsupportedRedirect,
    // The secure connection
    CertificateNotTrusted,
    CertificateForAnotherHost,
    CertificateExpired,
    CertificateNotValidYet,
    CertificateExpiredOrNotValidYet,
    CertificateRevoked,
    CertificateRefused,
    NoSecureConnection,
    AuthoritiesUnreadable,
    // The package
    EmptyPackage,
    NotAZipArchive,
    BytesAfterItsEnd,
    // Its signature
    KeyNotMinisign,
    SignatureNotMinisign,
    SignatureTooLong,
    SignatureMissing,
    SignedWithAnotherKey,
    SignatureDoesNotMatch,
    OlderPackage,
    SignatureCheckNotStarted,
    PackageUnreadable,
    // The block index of an update that fetches only the changed bytes
    BlockIndexDamaged,
    BlockSizeOutOfRange,
    KeptPackageUnreadable,
    BlockIndexTooLong,
    IndexOlderThanKept,
    IndexNotBound,
    IndexForAnotherPackage,
    BlockDoesNotMatch,
    BuiltPackageDiffers,
    // The update settings, refused before any request
    NoServer,
    NotAHost,
    PortOutOfRange,
    NotAScheme,
    KeyNotAPublicKey,
    KeyOfSeveralNotAPublicKey,
    // Writing it, or a file kept beside it, named with the failure
    IsAFolder,
    NotAPlainFile,
    NoTemporaryName,
    FileNotOpen,
    NotWrittenYet,
    DiskFull,
    FileEndsEarly,
    // Not a reason: how many there are. New ones go above it.
    Count,
};

struct ReasonText
{
    Reason reason;
    // The kind of the failure that the reason ends, for failure().
    Result::Kind kind;
    // The words; %1 where the reason takes an argument.
    const char *text;
    // For a reason with %1 (and %2): an argument of the kind the program
    // passes, as long as the longest that must show whole (a status line
    // with its standard phrase; a setting's value, quoted, may be cut), for
    // the tests that fit every reason on the page, which put it in each
    // place.
    const char *example = nullptr;
};

inline constexpr ReasonText reasonTexts[] = {
    {Reason::Busy, Result::Kind::Busy, "busy"},
    {Reason::InvalidAddress, Result::Kind::Network, "invalid address"},
    {Reason::UnsupportedProtocol, Result::Kind::Network, "unsupported protocol"},
    {Reason::LibraryNotStarted, Result::Kind::Network, "the network library did not start"},
    {Reason::LibrarySetting, Result::Kind::Network, "the network library refused a setting"},
    {Reason::TransferModuleMissing, Result::Kind::System, "the network module %1 is missing", "libvantrel-transfer.so"},
    {Reason::TransferModuleNotLoaded, Result::Kind::System, "the network module %1 did not load",
     "libvantrel-transfer.so"},
    {Reason::OutOfMemory, Result::Kind::Network, "out of memory"},

    {Reason::HostNotFound, Result::Kind::HostNotFound, "host not found"},
    {Reason::ConnectionRefused, Result::Kind::Refused, "connection refused"},
    {Reason::ServerUnreachable, Result::Kind::Network, "the server could not be reached"},
    {Reason::ProxyHostNotFound, Result::Kind::Proxy, "the proxy's host was not found"},
    {Reason::ProxyRefusedConnection, Result::Kind::Refused, "the proxy refused the connection"},
    {Reason::ProxyUnreachable, Result::Kind::Network, "the proxy could not be reached"},
    {Reason::ProxyWantsCredentials, Result::Kind::Proxy, "the proxy wants credentials"},
    {Reason::ProxyAnswered, Result::Kind::ProxyAnswer, "the proxy answered %1", "HTTP 500 Internal Server Error"},
    {Reason::TimedOut, Result::Kind::TimedOut, "timed out"},
    {Reason::TooSlow, Result::Kind::TimedOut, "too slow"},
    {Reason::ClosedEarly, Result::Kind::ClosedEarly, "connection closed early"},
    {Reason::NoAnswer, Result::Kind::ClosedEarly, "the server closed without answering"},

    {Reason::ServerAnswered, Result::Kind::Http, "%1", "HTTP 500 Internal Server Error"},
    {Reason::InvalidAnswer, Result::Kind::InvalidAnswer, "the server's answer was not valid HTTP"},
    {Reason::HeadTooLong, Result::Kind::InvalidAnswer, "the server's answer has too long a head"},
    {Reason::NotResumed, Result::Kind::InvalidAnswer, "the server did not resume the download"},
    {Reason::OnlyPart, Result::Kind::InvalidAnswer, "the server sent only part of the package"},
    {Reason::TooManyRedirects, Result::Kind::Redirect, "too many redirects"},
    {Reason::InsecureRedirect, Result::Kind::Redirect, "insecure redirect refused"},
    {Reason::UnsupportedRedirect, Result::Kind::Redirect, "redirect to an unsupported address"},

    {Reason::CertificateNotTrusted, Result::Kind::Tls, "the server's certificate is not trusted"},
    {Reason::CertificateForAnotherHost, Result::Kind::Tls, "the server's certificate is for another host"},
    {Reason::CertificateExpired, Result::Kind::Tls, "the server's certificate has expired"},
    {Reason::CertificateNotValidYet, Result::Kind::Tls, "the server's certificate is not valid yet"},
    {Reason::CertificateExpiredOrNotValidYet, Result::Kind::Tls,
     "the server's certificate has expired or is not valid yet"},
    {Reason::CertificateRevoked, Result::Kind::Tls, "the server's certificate has been revoked"},
    {Reason::CertificateRefused, Result::Kind::Tls, "the server's certificate was refused"},
    {Reason::NoSecureConnection, Result::Kind::Tls, "the secure connection could not be set up"},
    {Reason::AuthoritiesUnreadable, Result::Kind::Tls, "the system's trusted authorities could not be read"},

    {Reason::EmptyPackage, Result::Kind::Package, "empty package"},
    {Reason::NotAZipArchive, Result::Kind::Package, "not a zip archive"},
    {Reason::BytesAfterItsEnd, Result::Kind::Package, "damaged package (bytes after its end)"},

    {Reason::KeyNotMinisign, Result::Kind::Package, "the program's public key is not a minisign key"},
    {Reason::SignatureNotMinisign, Result::Kind::Package, "the package's signature file is not a minisign signature"},
    {Reason::SignatureTooLong, Result::Kind::Package, "the package's signature file is too long"},
    {Reason::SignatureMissing, Result::Kind::Package, "the package's signature is missing (%1)", "HTTP 404 Not Found"},
    {Reason::SignedWithAnotherKey, Result::Kind::Package, "the package is signed with another key"},
    {Reason::SignatureDoesNotMatch, Result::Kind::Package, "the package's signature does not match"},
    {Reason::OlderPackage, Result::Kind::Package, "the server offered an older package than the one already here"},
    {Reason::SignatureCheckNotStarted, Result::Kind::Package, "the signature check could not start"},
    {Reason::PackageUnreadable, Result::Kind::Package, "the package could not be read"},

    {Reason::BlockIndexDamaged, Result::Kind::Package, "the block index is damaged (%1)",
     "its length and block count disagree"},
    {Reason::BlockSizeOutOfRange, Result::Kind::Package, "the block size is out of range"},
    {Reason::KeptPackageUnreadable, Result::Kind::Write, "the kept package could not be read"},
    {Reason::BlockIndexTooLong, Result::Kind::Package, "the block index is too long"},
    {Reason::IndexOlderThanKept, Result::Kind::Package, "the block index was signed before the package already here"},
    {Reason::IndexNotBound, Result::Kind::Package, "the package's legacy signature names no block index"},
    {Reason::IndexForAnotherPackage, Result::Kind::Package, "the block index is for another package"},
    {Reason::BlockDoesNotMatch, Result::Kind::Package, "a block of the package does not match its index"},
    {Reason::BuiltPackageDiffers, Result::Kind::Package,
     "the package built from the kept one does not match its index"},

    {Reason::NoServer, Result::Kind::Settings, "no download server is set"},
    {Reason::NotAHost, Result::Kind::Settings, "the server %1 is not a host or host:port", "\"a.example/x\""},
    {Reason::PortOutOfRange, Result::Kind::Settings, "the port of %1 is not one from 1 to 65535",
     "\"a.example:70000\""},
    {Reason::NotAScheme, Result::Kind::Settings, "the scheme %1 is neither http nor https", "\"ftp\""},
    {Reason::KeyNotAPublicKey, Result::Kind::Settings, "the trusted key is not a minisign public key"},
    {Reason::KeyOfSeveralNotAPublicKey, Result::Kind::Settings, "trusted key %1 of %2 is not a minisign public key",
     "12"},

    {Reason::IsAFolder, Result::Kind::Write, "it is a folder, not a file"},
    {Reason::NotAPlainFile, Result::Kind::Write, "it is not a plain file"},
    {Reason::NoTemporaryName, Result::Kind::Write, "no free temporary file name"},
    {Reason::FileNotOpen, Result::Kind::Write, "file not open"},
    {Reason::NotWrittenYet, Result::Kind::Write, "not written yet"},
    {Reason::DiskFull, Result::Kind::Write, "the disk took no more bytes"},
    {Reason::FileEndsEarly, Result::Kind::Write, "the file ends before the bytes asked for"},
};

namespace detail {
constexpr bool reasonsInOrder()
{
    for (std::size_t i = 0; i < std::size(reasonTexts); ++i) {
        if (reasonTexts[i].reason != Reason(i)) {
            return false;
        }
    }
    return true;
}
} // namespace detail
static_assert(detail::reasonsInOrder(), "reasonTexts lists every Reason once, in the order of the enum");
static_assert(std::size(reasonTexts) == std::size_t(Reason::Count), "reasonTexts lists every Reason");

inline const ReasonText &reasonEntry(Reason reason)
{
    return reasonTexts[std::size_t(reason)];
}

// The reason's words, with %1 still in them where it takes an argument.
inline QString reasonText(Reason reason)
{
    return QString::fromUtf8(reasonEntry(reason).text);
}

// A failure of the reason's kind, in its words.
inline Result failure(Reason reason)
{
    return Result(reasonEntry(reason).kind, reasonText(reason));
}

// The same, with argument in place of %1.
inline Result failure(Reason reason, const QString &argument)
{
    return Result(reasonEntry(reason).kind, reasonText(reason).arg(argument));
}

} // namespace vantrel
