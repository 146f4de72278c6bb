/*
 * Keeps a table of numbered write slots, each an OpenFile that pairs a target path with a
 * temporary file in the target's folder. openForBinary fills a slot, put appends bytes and
 * remembers the first failed write, and close flushes, renames over the target and frees the slot.
 * Errors leave as a Failure. Until the rename has succeeded, destroying an OpenFile also deletes
 * its temporary file.
 */
#include "platform/binary_files.h"

#include "platform/failure.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vantrel {

namespace {

[[noreturn]] void failWith(const QString &what)
{
    throw Failure(what.toStdString());
}

// Moves the written file over the target in one step.
bool replaceFile(const QString &from, const QString &to, QString *reason)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    *reason = QStringLiteral("error %1").arg(GetLastError());
    return false;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        return true;
    }
    *reason = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

} // namespace

struct BinaryFiles::OpenFile
{
    QString path;
    std::unique_ptr<QTemporaryFile> temporary;
    QString error; // the first write that failed
};

BinaryFiles::BinaryFiles() = default;
BinaryFiles::~BinaryFiles() = default;

// Reserves nothing: two calls without an openForBinary between them return the same number. With 1
// and 3 open, the answer is 2; slot 0 stays unused so that numbers index the table directly.
int BinaryFiles::FreeFile() const
{
    for (int number = 1; number <= maxFileNumber; ++number) {
        if (!m_files[static_cast<std::size_t>(number)]) {
            return number;
        }
    }
    failWith(QStringLiteral("Too many files"));
}

bool BinaryFiles::isOpen(int fileNumber) const
{
    return fileNumber >= 1 && fileNumber <= maxFileNumber && m_files[static_cast<std::size_t>(fileNumber)];
}

BinaryFiles::OpenFile &BinaryFiles::openFile(int fileNumber)
{
    if (!isOpen(fileNumber)) {
        failWith(QStringLiteral("Bad file name or number"));
    }
    return *m_files[static_cast<std::size_t>(fileNumber)];
}

void BinaryFiles::openForBinary(const QString &path, int fileNumber)
{
    if (fileNumber < 1 || fileNumber > maxFileNumber) {
        failWith(QStringLiteral("Bad file name or number"));
    }
    if (isOpen(fileNumber)) {
        failWith(QStringLiteral("File already open"));
    }
    const QFileInfo target(path);
    // A link to a folder passes, because a POSIX rename replaces the link itself.
    if (target.isDir() && !target.isSymLink()) {
        failWith(QStringLiteral("%1 is a folder, not a file").arg(target.fileName()));
    }
    auto file = std::make_unique<OpenFile>();
    file->path = path;
    // Being in the target's folder keeps the rename within one file system.
    file->temporary = std::make_unique<QTemporaryFile>(path + QStringLiteral(".XXXXXX.part"));
    if (!file->temporary->open()) {
        failWith(file->temporary->errorString());
    }
    // Stored last, so a failed open leaves the number free.
    m_files[static_cast<std::size_t>(fileNumber)] = std::move(file);
}

void BinaryFiles::put(int fileNumber, const QByteArray &bytes)
{
    OpenFile &file = openFile(fileNumber);
    // After one failed write the content has a gap, so each later put repeats the first error
    // instead of writing on.
    if (!file.error.isEmpty()) {
        failWith(file.error);
    }
    // A short write is not yet a failure and sets no error: only the next
    // write tells why the disk took no more (a full disk, say).
    qint64 written = 0;
    // If 6 of 10 bytes are taken, the next pass offers the last 4 from offset 6. Empty input skips
    // the loop and succeeds.
    while (written < bytes.size()) {
        const qint64 now = file.temporary->write(bytes.constData() + written, bytes.size() - written);
        if (now <= 0) {
            break;
        }
        written += now;
    }
    if (written != bytes.size()) {
        file.error = file.temporary->errorString();
        failWith(file.error);
    }
}

void BinaryFiles::close(int fileNumber)
{
    // Called for its check alone: it throws before a bad number can index the table.
    openFile(fileNumber);
    // Frees the number before anything below can fail, so it can be reused even when close throws.
    std::unique_ptr<OpenFile> closing = std::move(m_files[static_cast<std::size_t>(fileNumber)]);
    if (!closing->error.isEmpty()) {
        failWith(closing->error);
    }
    QTemporaryFile &temporary = *closing->temporary;
    bool flushed = temporary.flush();
#ifndef Q_OS_WIN
    // The new content must be on the disk before it takes the old one's name.
    flushed = flushed && ::fsync(temporary.handle()) == 0;
#endif
    if (!flushed) {
        failWith(temporary.errorString().isEmpty() ? QString::fromLocal8Bit(std::strerror(errno))
                                                   : temporary.errorString());
    }
    temporary.close();
    QString reason;
    if (!replaceFile(temporary.fileName(), closing->path, &reason)) {
        failWith(reason);
    }
    temporary.setAutoRemove(false);
}

// Ignores a number that is not open, unlike close, so cleanup may call it after a close that
// threw.
void BinaryFiles::abandon(int fileNumber)
{
    if (isOpen(fileNumber)) {
        m_files[static_cast<std::size_t>(fileNumber)].reset();
    }
}

} // namespace vantrel
