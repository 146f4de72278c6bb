#include "app/settings.h"

#include "platform/log.h"
#include "platform/package_signature.h"
#include "platform/update_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSettings>
#include <QStringDecoder>

#include <tuple>
#include <utility>

namespace vantrel {

namespace {

constexpr qint64 maxSettingsFileBytes = 64 * 1024;

Result refused(const QString &reason)
{
    return Result(Result::Kind::Settings, reason);
}

// A system's reason in the middle of a sentence: "Permission denied" reads
// "permission denied".
QString midSentence(QString reason)
{
    if (reason.size() > 1 && reason.at(1).isLower()) {
        reason[0] = reason.at(0).toLower();
    }
    return reason;
}

// The shape of each line as Qt's INI reader takes it: Qt passes over lines
// it cannot read and keeps the last of two values of a key, so a typing
// slip would drop a setting without a word.
Result checkLines(const QString &text)
{
    QHash<QString, int> seen;
    QString section;
    bool continued = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        const int number = int(i + 1);
        // A value that ends in a backslash goes on in the next line.
        const bool continuation = std::exchange(continued, false);
        if (continuation) {
            continued = line.endsWith(QLatin1Char('\\'));
            continue;
        }
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            const QString rest = end < 0 ? QString() : line.mid(end + 1).trimmed();
            if (end < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(';')))) {
                return refused(QStringLiteral("line %1 is not a [section]").arg(number));
            }
            section = line.mid(1, end - 1).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0 || line.left(equals).trimmed().isEmpty()) {
            return refused(QStringLiteral("line %1 is not a [section], key = value or ; comment").arg(number));
        }
        const QString key = section + QLatin1Char('/') + line.left(equals).trimmed();
        if (const auto earlier = seen.constFind(key); earlier != seen.constEnd()) {
            return refused(QStringLiteral("line %1 sets %2 again, after line %3")
                               .arg(number)
                               .arg(line.left(equals).trimmed())
                               .arg(*earlier));
        }
        seen.insert(key, number);
        continued = line.endsWith(QLatin1Char('\\'));
    }
    return Result();
}

// A text value of the file: QSettings makes a list of a value with commas
// and a variant of one in @Variant(...).
ResultWith<QString> textOf(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString) {
        return refused(QStringLiteral("%1 is not one value").arg(key.section(QLatin1Char('/'), -1)));
    }
    return value.toString().trimmed();
}

} // namespace

Result applySettingsFile(const QString &path, Services &services, SettingSources &sources)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        sources.settingsFile = path;
        sources.settingsFileFound = false;
        return Result();
    }
    // Not opened unless regular: opening a FIFO waits for a writer.
    if (!info.isFile()) {
        return refused(QStringLiteral("it is not a regular file"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return refused(QStringLiteral("it cannot be read: %1").arg(midSentence(file.errorString())));
    }
    QByteArray bytes = file.read(maxSettingsFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        return refused(QStringLiteral("it cannot be read: %1").arg(midSentence(file.errorString())));
    }
    if (bytes.size() > maxSettingsFileBytes) {
        return refused(QStringLiteral("it is longer than 64 KiB"));
    }
    file.close();
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (utf8.hasError()) {
        return refused(QStringLiteral("it is not UTF-8 text"));
    }
    if (const Result lines = checkLines(text); !lines) {
        return lines;
    }

    const QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        return refused(settings.status() == QSettings::AccessError ? QStringLiteral("it cannot be read")
                                                                   : QStringLiteral("it is not an INI file"));
    }
    const QString host = QStringLiteral("update/host");
    const QString scheme = QStringLiteral("update/scheme");
    const QString publicKeys = QStringLiteral("update/public_keys");
    for (const QString &key : settings.allKeys()) {
        if (key != host && key != scheme && key != publicKeys) {
            return refused(key.startsWith(QLatin1String("update/"))
                               ? QStringLiteral("[update] has no key %1").arg(key.mid(7))
                               : QStringLiteral("%1 is outside the [update] section").arg(key));
        }
    }

    Services taken = services;
    SettingSources takenFrom = sources;
    takenFrom.settingsFile = path;
    takenFrom.settingsFileFound = true;
    const QString fromFile = info.fileName();
    // The host and the scheme are one text each.
    for (const auto &[key, value, source] : {std::tuple{host, &taken.updateHost, &takenFrom.host},
                                             std::tuple{scheme, &taken.updateScheme, &takenFrom.scheme}}) {
        if (!settings.contains(key)) {
            continue;
        }
        const ResultWith<QString> text = textOf(settings, key);
        if (!text) {
            return text;
        }
        *value = *text;
        *source = fromFile;
    }
    if (settings.contains(publicKeys)) {
        const QVariant value = settings.value(publicKeys);
        if (value.typeId() == QMetaType::QStringList) {
            taken.updatePublicKeys = value.toStringList();
            for (QString &key : taken.updatePublicKeys) {
                key = key.trimmed();
            }
        } else if (value.typeId() == QMetaType::QString) {
            taken.updatePublicKeys = splitPublicKeys(value.toString());
        } else {
            return refused(QStringLiteral("public_keys is not a list of keys"));
        }
        takenFrom.publicKeys = fromFile;
    }
    if (const Result checked = checkUpdateSettings(taken.updateHost, taken.updateScheme, taken.updatePublicKeys);
        !checked) {
        return checked;
    }
    services = taken;
    sources = takenFrom;
    return Result();
}

QStringList settingsInForce(const Services &services, const SettingSources &sources)
{
    QStringList lines{
        QStringLiteral("host: %1 (%2)").arg(services.updateHost, sources.host),
        QStringLiteral("scheme: %1 (%2)").arg(services.updateScheme, sources.scheme),
    };
    const QStringList &keys = services.updatePublicKeys;
    if (keys.isEmpty()) {
        lines.append(QStringLiteral("trusted keys: none, packages are taken unsigned (%1)").arg(sources.publicKeys));
    } else {
        lines.append(QStringLiteral("trusted keys: %1 (%2)").arg(keys.size()).arg(sources.publicKeys));
    }
    for (const QString &key : keys) {
        const ResultWith<QList<SignatureKey>> parsed = SignatureKey::parseList(key.toLatin1());
        lines.append(parsed && parsed->size() == 1 ? QStringLiteral("  key id %1").arg(keyIdText(parsed->first()))
                                                   : QStringLiteral("  not a key: %1").arg(key));
    }
    if (!sources.settingsFile.isEmpty()) {
        lines.append(QStringLiteral("settings file: %1%2")
                         .arg(QDir::toNativeSeparators(sources.settingsFile),
                              sources.settingsFileFound ? QString() : QStringLiteral(" (none)")));
    }
    return lines;
}

void logSettingsInForce(const Services &services, const SettingSources &sources)
{
    for (const QString &line : settingsInForce(services, sources)) {
        qCInfo(logSettings).noquote() << line;
    }
}

} // namespace vantrel
