#pragma once

#include "platform/package_signature.h"
#include "platform/result.h"

#include <QString>
#include <QStringList>

namespace vantrel {

// The update settings the program was built with: VANTREL_UPDATE_HOST,
// VANTREL_UPDATE_SCHEME and VANTREL_UPDATE_PUBLIC_KEY.
QString builtInUpdateHost();
QString builtInUpdateScheme();
QStringList builtInPublicKeys();

// The keys of a text that lists them separated by commas, each without the
// spaces around it; none for an empty text.
QStringList splitPublicKeys(const QString &text);

// Whether host, scheme and publicKeys can be the download's settings: the
// host a name or an address, IPv6 in brackets, with an optional port from 1
// to 65535; the scheme http or https; each key the line after the comment of
// a minisign.pub. Otherwise a Settings failure that names the first value
// that cannot and why, as "the scheme "ftp" is neither http nor https".
Result checkUpdateSettings(const QString &host, const QString &scheme, const QStringList &publicKeys);

// A key's id as minisign names it in minisign.pub's comment ("minisign
// public key B66603150D063876"): up to 16 hexadecimal digits, without
// leading zeros.
QString keyIdText(const SignatureKey &key);

} // namespace vantrel
