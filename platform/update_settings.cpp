#include "platform/update_settings.h"

#include "platform/reasons.h"

#include "vantrel/config.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace vantrel {

namespace {

// A value as a reason quotes it: a settings file may hold anything, and the
// page and the log show text, not control characters.
QString quoted(const QString &value)
{
    constexpr qsizetype longest = 80;
    QString text = value.left(longest);
    std::replace_if(
        text.begin(), text.end(), [](QChar c) { return !c.isPrint(); }, QChar(QChar::ReplacementCharacter));
    return QLatin1Char('"') + text + (value.size() > longest ? QStringLiteral("\u2026\"") : QStringLiteral("\""));
}

Result checkHost(const QString &host)
{
    if (host.isEmpty()) {
        return failure(Reason::NoServer);
    }
    // The same forms as the build's check of VANTREL_UPDATE_HOST: a name or
    // an IPv4 address, or an IPv6 address in brackets, then perhaps a port.
    static const QRegularExpression form(
        QStringLiteral("^(?:([A-Za-z0-9.-]+)|\\[([0-9A-Fa-f:.]+)\\])(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = form.match(host);
    const bool ipv6 = match.hasMatch() && match.capturedLength(2) > 0;
    // QUrl reads an IPv6 address in brackets as strictly as Qt's network
    // module does, which the program does not load before a transfer.
    if (!match.hasMatch()
        || (ipv6 && !QUrl(QStringLiteral("http://[%1]/").arg(match.captured(2)), QUrl::StrictMode).isValid())) {
        return failure(Reason::NotAHost, quoted(host));
    }
    if (match.capturedLength(3) > 0) {
        const int port = match.captured(3).toInt();
        if (port < 1 || port > 65535) {
            return failure(Reason::PortOutOfRange, quoted(host));
        }
    }
    return Result();
}

} // namespace

QString builtInUpdateHost()
{
    return QString::fromLatin1(config::updateHost);
}

QString builtInUpdateScheme()
{
    return QString::fromLatin1(config::updateScheme);
}

QStringList builtInPublicKeys()
{
    return splitPublicKeys(QString::fromLatin1(config::updatePublicKey));
}

QStringList splitPublicKeys(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        return {};
    }
    QStringList keys = text.split(QLatin1Char(','));
    for (QString &key : keys) {
        key = key.trimmed();
    }
    return keys;
}

Result checkUpdateSettings(const QString &host, const QString &scheme, const QStringList &publicKeys)
{
    if (const Result hostChecked = checkHost(host); !hostChecked) {
        return hostChecked;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return failure(Reason::NotAScheme, quoted(scheme));
    }
    for (qsizetype i = 0; i < publicKeys.size(); ++i) {
        // One key to a line: a comma inside one would make it two.
        const QString &key = publicKeys.at(i);
        const ResultWith<QList<SignatureKey>> parsed = SignatureKey::parseList(key.toLatin1());
        if (key.contains(QLatin1Char(',')) || !parsed || parsed->size() != 1) {
            return publicKeys.size() == 1
                       ? failure(Reason::KeyNotAPublicKey)
                       : Result(Result::Kind::Settings,
                                reasonText(Reason::KeyOfSeveralNotAPublicKey).arg(i + 1).arg(publicKeys.size()));
        }
    }
    return Result();
}

QString keyIdText(const SignatureKey &key)
{
    // minisign prints the id's eight bytes as one little-endian number, in
    // hexadecimal without leading zeros.
    quint64 id = 0;
    for (auto byte = key.id.rbegin(); byte != key.id.rend(); ++byte) {
        id = id << 8 | *byte;
    }
    return QString::number(id, 16).toUpper();
}

} // namespace vantrel
