#include "support/packages.h"

#include "support/zip_archives.h"

#include <QFile>

namespace vantrel::test {

QByteArray zipPackage(qsizetype payloadBytes, int seed)
{
    QByteArray payload(payloadBytes, Qt::Uninitialized);
    quint32 state = 2463534242u ^ quint32(seed);
    for (qsizetype i = 0; i < payloadBytes; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        payload[i] = char(state);
    }
    return zipArchive({{"payload.bin", payload}});
}

QStringList strayFiles(const QDir &folder, const QStringList &keep)
{
    QStringList stray;
    const auto entries = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (!keep.contains(entry)) {
            stray << entry;
        }
    }
    return stray;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(bytes);
    }
}

} // namespace vantrel::test
