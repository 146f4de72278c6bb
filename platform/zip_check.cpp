#include "platform/zip_check.h"

#include "platform/reasons.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <optional>

namespace vantrel {

namespace {

constexpr qint64 endRecordBytes = 22;
constexpr qint64 longestComment = 0xffff;
constexpr qint64 locatorBytes = 20;
constexpr qint64 zip64RecordBytes = 56;
constexpr qint64 entryBytes = 46;

quint64 little(const char *at, int bytes)
{
    quint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | uchar(at[i]);
    }
    return value;
}

// What the end of an archive says about its central directory.
struct Directory
{
    quint64 entries = 0;
    quint64 offset = 0;
    quint64 size = 0;
    qint64 end = 0; // where the directory has to end: the record after it
};

// Reads the file in blocks, so that a central directory of many small
// entries costs few reads.
class BlockReader
{
public:
    BlockReader(qint64 fileSize, const ReadAt &readAt)
        : m_fileSize(fileSize)
        , m_readAt(readAt)
    {}

    bool read(qint64 offset, char *data, qint64 size)
    {
        if (offset < 0 || size < 0 || offset > m_fileSize - size) {
            return false;
        }
        if (offset < m_start || offset + size > m_start + m_block.size()) {
            const qint64 bytes = std::min(std::max<qint64>(size, blockBytes), m_fileSize - offset);
            m_block.resize(bytes);
            if (!m_readAt(offset, m_block.data(), bytes)) {
                m_block.clear();
                return false;
            }
            m_start = offset;
        }
        std::memcpy(data, m_block.constData() + (offset - m_start), size);
        return true;
    }

private:
    static constexpr qint64 blockBytes = 64 * 1024;
    qint64 m_fileSize;
    const ReadAt &m_readAt;
    QByteArray m_block;
    qint64 m_start = 0;
};

// The end records in the last 64 KiB + 22 bytes of the file, last first:
// a signature and a comment that ends within the file. Whether a record's
// comment reaches exactly to the last byte says whether it closes the file.
struct EndRecord
{
    qint64 at = 0;
    bool closesFile = false;
};

template<typename Take>
void forEachEndRecord(qint64 fileSize, BlockReader &reader, Take &&take)
{
    const qint64 tailStart = std::max<qint64>(0, fileSize - endRecordBytes - longestComment);
    QByteArray tail(fileSize - tailStart, Qt::Uninitialized);
    if (tail.size() < endRecordBytes || !reader.read(tailStart, tail.data(), tail.size())) {
        return;
    }
    for (qsizetype at = tail.size() - endRecordBytes; at >= 0; --at) {
        at = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"), at);
        if (at < 0) {
            break;
        }
        const qint64 end = at + endRecordBytes + qint64(little(tail.constData() + at + 20, 2));
        if (end <= tail.size() && !take(EndRecord{tailStart + at, end == tail.size()})) {
            break;
        }
    }
}

// Reads what the end record, or the zip64 record that its locator points to,
// says of the directory. Nothing for an archive split over several disks.
std::optional<Directory> readDirectory(qint64 endAt, BlockReader &reader)
{
    char end[endRecordBytes];
    if (!reader.read(endAt, end, endRecordBytes)) {
        return std::nullopt;
    }
    Directory directory;
    quint64 disk = little(end + 4, 2);
    quint64 directoryDisk = little(end + 6, 2);
    quint64 entriesHere = little(end + 8, 2);
    directory.entries = little(end + 10, 2);
    directory.size = little(end + 12, 4);
    directory.offset = little(end + 16, 4);
    directory.end = endAt;

    char locator[locatorBytes];
    if (endAt >= locatorBytes && reader.read(endAt - locatorBytes, locator, locatorBytes)
        && std::memcmp(locator, "PK\x06\x07", 4) == 0) {
        const qint64 locatorAt = endAt - locatorBytes;
        const quint64 recordAt = little(locator + 8, 8);
        char record[zip64RecordBytes];
        if (little(locator + 4, 4) != 0 || little(locator + 16, 4) > 1 || recordAt > quint64(locatorAt)
            || !reader.read(qint64(recordAt), record, zip64RecordBytes) || std::memcmp(record, "PK\x06\x06", 4) != 0
            || little(record + 4, 8) != quint64(locatorAt) - recordAt - 12) {
            return std::nullopt;
        }
        disk = little(record + 16, 4);
        directoryDisk = little(record + 20, 4);
        entriesHere = little(record + 24, 8);
        directory.entries = little(record + 32, 8);
        directory.size = little(record + 40, 8);
        directory.offset = little(record + 48, 8);
        directory.end = qint64(recordAt);
    }
    if (disk != 0 || directoryDisk != 0 || entriesHere != directory.entries) {
        return std::nullopt;
    }
    return directory;
}

// Whether the directory is where it is said to be and holds what it is said
// to hold: its entries, one after the other, fill it exactly.
bool directoryFits(const Directory &directory, BlockReader &reader)
{
    if (directory.offset > quint64(directory.end) || directory.size != quint64(directory.end) - directory.offset) {
        return false;
    }
    if (directory.entries > directory.size / entryBytes) {
        return false;
    }
    qint64 at = qint64(directory.offset);
    for (quint64 entry = 0; entry < directory.entries; ++entry) {
        char header[entryBytes];
        if (at > directory.end - entryBytes || !reader.read(at, header, entryBytes)
            || std::memcmp(header, "PK\x01\x02", 4) != 0) {
            return false;
        }
        at += entryBytes + qint64(little(header + 28, 2)) + qint64(little(header + 30, 2))
              + qint64(little(header + 32, 2));
        if (at > directory.end) {
            return false;
        }
    }
    return at == directory.end;
}

} // namespace

Result checkZipArchive(qint64 fileSize, const ReadAt &readAt)
{
    if (fileSize <= 0) {
        return failure(Reason::EmptyPackage);
    }
    BlockReader reader(fileSize, readAt);
    const auto describesArchive = [&](qint64 endAt) {
        const std::optional<Directory> directory = readDirectory(endAt, reader);
        return directory && directoryFits(*directory, reader);
    };
    std::optional<Result> found;
    forEachEndRecord(fileSize, reader, [&](const EndRecord &record) {
        if (record.closesFile) {
            // Only the record that closes the file can make it whole.
            if (describesArchive(record.at)) {
                found = Result();
                return false;
            }
            return true;
        }
        if (describesArchive(record.at)) {
            found = failure(Reason::BytesAfterItsEnd);
            return false;
        }
        return true;
    });
    if (found) {
        return *found;
    }
    // An archive begins with a local file header. One that does, without an
    // end that fits, was cut off on the way: the transfer cannot always tell
    // (a body without a length, or a chunked one that stops between chunks),
    // and an archive stored as its last entry brings an end record of its own.
    char head[4] = {};
    if (fileSize >= qint64(sizeof head) && readAt(0, head, sizeof head) && std::memcmp(head, "PK\x03\x04", 4) == 0) {
        return failure(Reason::ClosedEarly);
    }
    return failure(Reason::NotAZipArchive);
}

} // namespace vantrel
