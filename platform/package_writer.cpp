/*
 * Bytes go into a randomly named temporary file that takes the target's name only at commit.
 * open() creates that file and must come first; write() and startOver() change it, and the read
 * calls see only what it holds. The length in m_written bounds readAt() and mapWritten(), while a
 * non-empty m_temporary marks a file that abandon() still has to remove. Failures in the steps
 * that change the file pass through fail(), which abandons it, so the writer needs another open()
 * before it can be used again.
 */
#include "platform/package_writer.h"

#include "platform/temporary_files.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <utility>

namespace vantrel {

namespace {

// Dirty pages are handed to the disk in steps of this size while the body
// still arrives, so that the final flush finds little left to write.
constexpr qint64 writebackStep = qint64(16) << 20;

// The writer's own temporary names for target: its name, a dot, six
// lower-case hexadecimal digits and ".part".
bool isTemporaryNameOf(const QString &name, const QString &targetName)
{
    // Index of the first hexadecimal digit. For "update.zip" (10 characters) it is 11, and a
    // matching name such as "update.zip.1a2b3c.part" has 11 + 6 + 5 = 22 characters. The length is
    // tested first, so the indexing below stays in range.
    const qsizetype digits = targetName.size() + 1;
    if (name.size() != digits + 6 + 5 || !name.startsWith(targetName) || name[digits - 1] != QLatin1Char('.')
        || !name.endsWith(QLatin1String(".part"))) {
        return false;
    }
    for (qsizetype at = digits; at < digits + 6; ++at) {
        const char16_t digit = name[at].unicode();
        if (!((digit >= u'0' && digit <= u'9') || (digit >= u'a' && digit <= u'f'))) {
            return false;
        }
    }
    return true;
}

Result fileNotOpen()
{
    return Result(Result::Kind::Write, QStringLiteral("file not open"));
}

} // namespace

PackageWriter::PackageWriter() = default;

PackageWriter::~PackageWriter()
{
    release();
}

Result PackageWriter::fail(const QString &reason)
{
    // Only the first reason is kept: abandon() closes the file, so later calls arrive here with
    // "file not open", which would hide the cause.
    if (m_error.isEmpty()) {
        m_error = reason;
    }
    abandon();
    // However the writer failed, a cancel that came first is what ended it.
    const Result failure = m_cancelled ? Result::cancelled() : Result(Result::Kind::Write, m_error);
    return failure.aboutFile(QFileInfo(m_target).fileName());
}

Result PackageWriter::fail(const Result &failure)
{
    return fail(failure.errorString());
}

Result PackageWriter::open(const QString &target)
{
    abandon();
    m_error.clear();
    m_cancelled = false;
    m_written = 0;
    m_flushedUpTo = 0;
    m_leftoversRemoved = false;
    m_target = QDir::toNativeSeparators(target);

    const QFileInfo info(target);
    // isDir() follows links, so a link to a folder needs the second test to get through; the
    // rename replaces the link itself.
    if (info.isDir() && !info.isSymLink()) {
        return fail(QStringLiteral("it is a folder, not a file"));
    }
    // The temporary name is new each time, so that no other file of that
    // name is ever opened or truncated.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The mask leaves at most 24 bits and the padding fills six digits, so 0x2b3c gives
        // "002b3c", a name that isTemporaryNameOf() recognises.
        m_temporary = m_target
                      + QStringLiteral(".%1.part")
                            .arg(QRandomGenerator::global()->generate() & 0xffffff, 6, 16, QLatin1Char('0'));
        const ResultWith<bool> created = m_file.createNew(m_temporary);
        if (!created) {
            // Cleared before fail(), whose abandon() would otherwise remove a file that this
            // writer did not create.
            m_temporary.clear();
            return fail(created);
        }
        if (!*created) {
            continue;
        }
        m_listed = listTemporaryFile(m_temporary);
        if (const Result mode = m_file.takeModeOf(m_target); !mode) {
            return fail(mode);
        }
        return {};
    }
    m_temporary.clear();
    return fail(QStringLiteral("no free temporary file name"));
}

Result PackageWriter::write(const char *data, qint64 size)
{
    if (!m_file.isOpen()) {
        return fail(fileNotOpen());
    }
    if (m_cancelled) {
        return fail(QStringLiteral("cancelled"));
    }
    // Before the first byte, so that the space they take is free for this one.
    removeLeftovers();
    if (const Result written = m_file.write(data, size); !written) {
        return fail(written);
    }
    m_written += size;
    // With writes of 10 MiB, the first starts nothing and the second hands over bytes 0 to 20 MiB.
    // m_flushedUpTo marks what was handed over, not what is known to be on the disk.
    if (m_written - m_flushedUpTo >= writebackStep) {
        m_file.startWriteback(m_flushedUpTo, m_written);
        m_flushedUpTo = m_written;
    }
    return {};
}

Result PackageWriter::startOver()
{
    if (!m_file.isOpen()) {
        return fail(fileNotOpen());
    }
    if (const Result emptied = m_file.truncate(); !emptied) {
        return fail(emptied);
    }
    m_written = 0;
    m_flushedUpTo = 0;
    return {};
}

Result PackageWriter::readAt(qint64 offset, char *data, qint64 size)
{
    // Failures here are returned without fail(), so a bad read leaves the temporary file and the
    // writer usable.
    if (!m_file.isOpen()) {
        return fileNotOpen();
    }
    if (offset < 0 || offset + size > m_written) {
        return Result(Result::Kind::Write, QStringLiteral("not written yet"));
    }
    return m_file.readAt(offset, data, size);
}

Result PackageWriter::Reader::readAt(qint64 offset, char *data, qint64 size) const
{
    if (!m_file.isOpen()) {
        return fileNotOpen();
    }
    return m_file.readAt(offset, data, size);
}

Result PackageWriter::openReader(Reader &reader) const
{
    if (m_temporary.isEmpty()) {
        return fileNotOpen();
    }
    return reader.m_file.openToRead(m_temporary);
}

ResultWith<QByteArrayView> PackageWriter::mapWritten()
{
    if (!m_file.isOpen()) {
        return fileNotOpen();
    }
    return m_file.map(m_written);
}

qint64 PackageWriter::size() const
{
    return m_written;
}

Result PackageWriter::flush()
{
    if (!m_file.isOpen()) {
        return fail(fileNotOpen());
    }
    if (const Result flushed = m_file.flush(); !flushed) {
        return fail(flushed);
    }
    return {};
}

Result PackageWriter::commit()
{
    // The new content must be on the disk before it takes the old one's name.
    if (const Result flushed = flush(); !flushed) {
        return flushed;
    }
    // The last look at the flag: a cancel that arrives after this no longer stops the rename.
    if (m_cancelled) {
        return fail(QStringLiteral("cancelled"));
    }
    m_file.close();
    ResultWith<NativeFile> replaced = replaceFile(m_temporary, m_target);
    if (!replaced) {
        return fail(replaced);
    }
    m_replaced.push_back(replaced.take());
    unlistTemporaryFile(std::exchange(m_listed, -1));
    // With the name gone, a later abandon() has nothing to remove.
    m_temporary.clear();
    return {};
}

void PackageWriter::abandon()
{
    m_file.close();
    if (!m_temporary.isEmpty()) {
        removeFile(m_temporary);
        unlistTemporaryFile(std::exchange(m_listed, -1));
        m_temporary.clear();
    }
}

void PackageWriter::release()
{
    abandon();
    // A writer that was never opened has no target, and so no folder to search.
    if (!m_target.isEmpty()) {
        removeLeftovers();
    }
    m_replaced.clear();
}

void PackageWriter::removeLeftovers()
{
    if (m_leftoversRemoved) {
        return;
    }
    m_leftoversRemoved = true;
    const QFileInfo target(m_target);
    const QString targetName = target.fileName();
    // The writer's own file fits the pattern too, so it is excluded by name; after abandon() this
    // is empty and excludes nothing.
    const QString ownName = QFileInfo(m_temporary).fileName();
    removeUnusedFiles(target.absolutePath(),
                      [&](const QString &name) { return isTemporaryNameOf(name, targetName) && name != ownName; });
}

void PackageWriter::cancel()
{
    m_cancelled = true;
}

} // namespace vantrel
