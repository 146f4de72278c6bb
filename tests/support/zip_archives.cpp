#include "support/zip_archives.h"

#include <zlib.h>

namespace vantrel::test {

namespace {

void put(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.append(char((value >> (8 * i)) & 0xff));
    }
}

} // namespace

QByteArray zipArchive(const QList<ZipEntry> &entries, const ZipLayout &layout)
{
    const qint64 base = layout.countStub ? layout.stub.size() : 0;
    QByteArray archive;
    QByteArray directory;
    for (const ZipEntry &entry : entries) {
        const auto crc
            = quint32(crc32(0, reinterpret_cast<const Bytef *>(entry.data.constData()), uInt(entry.data.size())));
        const qint64 localAt = base + archive.size();
        put(archive, 0x04034b50, 4); // local file header
        put(archive, 10, 2);
        put(archive, 0, 2);
        put(archive, 0, 2);    // stored
        put(archive, 0, 2);    // time
        put(archive, 0x21, 2); // date: 1 January 1980, the first that a zip archive can give
        put(archive, crc, 4);
        put(archive, quint64(entry.data.size()), 4);
        put(archive, quint64(entry.data.size()), 4);
        put(archive, quint64(entry.name.size()), 2);
        put(archive, 0, 2);
        archive.append(entry.name).append(entry.data);

        put(directory, 0x02014b50, 4); // central directory entry
        put(directory, 20, 2);
        put(directory, 10, 2);
        put(directory, 0, 2);
        put(directory, 0, 2); // stored
        put(directory, 0, 2);
        put(directory, 0x21, 2);
        put(directory, crc, 4);
        put(directory, quint64(entry.data.size()), 4);
        put(directory, quint64(entry.data.size()), 4);
        put(directory, quint64(entry.name.size()), 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 2);
        put(directory, 0, 4);
        put(directory, quint64(localAt), 4);
        directory.append(entry.name);
    }
    const qint64 directoryAt = base + archive.size();
    archive.append(directory);
    const quint64 count = quint64(entries.size() + layout.entryCountDelta);
    const quint64 size = quint64(directory.size() + layout.sizeDelta);

    if (layout.zip64) {
        const qint64 recordAt = base + archive.size();
        put(archive, 0x06064b50, 4); // zip64 end of central directory
        put(archive, 44, 8);
        put(archive, 45, 2);
        put(archive, 45, 2);
        put(archive, 0, 4);
        put(archive, 0, 4);
        put(archive, count, 8);
        put(archive, count, 8);
        put(archive, size, 8);
        put(archive, quint64(directoryAt), 8);
        put(archive, 0x07064b50, 4); // its locator
        put(archive, 0, 4);
        put(archive, quint64(recordAt), 8);
        put(archive, 1, 4);
    }
    put(archive, 0x06054b50, 4); // end of central directory
    put(archive, 0, 2);
    put(archive, 0, 2);
    put(archive, layout.zip64 ? 0xffff : count, 2);
    put(archive, layout.zip64 ? 0xffff : count, 2);
    put(archive, layout.zip64 ? 0xffffffff : size, 4);
    put(archive, layout.zip64 ? 0xffffffff : quint64(directoryAt), 4);
    put(archive, quint64(layout.comment.size()), 2);
    archive.append(layout.comment);
    return layout.stub + archive;
}

qsizetype endOfLastInnerArchive(const QByteArray &outer)
{
    const qsizetype outerEnd = outer.lastIndexOf("PK\x05\x06");
    const qsizetype innerEnd = outer.lastIndexOf("PK\x05\x06", outerEnd - 1);
    return innerEnd < 0 ? -1 : innerEnd + 22;
}

} // namespace vantrel::test
