#include "support/packages.h"

#include <QFile>
#include <QTest>

#include <zlib.h>

namespace vantrel::test {

namespace {

void put16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xff)).append(char(value >> 8));
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, quint16(value & 0xffff));
    put16(out, quint16(value >> 16));
}

} // namespace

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
    const QByteArray name("payload.bin");
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(payload.constData()), uInt(payload.size())));

    QByteArray zip;
    put32(zip, 0x04034b50); // local file header
    put16(zip, 10);
    put16(zip, 0);
    put16(zip, 0); // stored
    put16(zip, 0);
    put16(zip, 0x21);
    put32(zip, crc);
    put32(zip, quint32(payload.size()));
    put32(zip, quint32(payload.size()));
    put16(zip, quint16(name.size()));
    put16(zip, 0);
    zip.append(name).append(payload);

    const quint32 centralOffset = quint32(zip.size());
    put32(zip, 0x02014b50); // central directory entry
    put16(zip, 20);
    put16(zip, 10);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0x21);
    put32(zip, crc);
    put32(zip, quint32(payload.size()));
    put32(zip, quint32(payload.size()));
    put16(zip, quint16(name.size()));
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 0);
    put32(zip, 0);
    put32(zip, 0);
    zip.append(name);
    const quint32 centralSize = quint32(zip.size()) - centralOffset;

    put32(zip, 0x06054b50); // end of central directory
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, 1);
    put16(zip, 1);
    put32(zip, centralSize);
    put32(zip, centralOffset);
    put16(zip, 0);
    return zip;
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

PackageRecord recordOf(const QByteArray &bytes)
{
    return PackageRecord::of(bytes.constData(), bytes.size());
}

} // namespace vantrel::test

namespace vantrel {

char *toString(const PackageRecord &record)
{
    return QTest::toString(
        QStringLiteral("%1 bytes, checksum %2").arg(record.size).arg(record.checksum, 16, 16, QLatin1Char('0')));
}

} // namespace vantrel
