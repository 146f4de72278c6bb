#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <memory>

class QTemporaryFile;

namespace vantrel {

// The process's table of file numbers for binary writing. A file opened here
// appears whole or not at all: the bytes go to a temporary file beside the
// target, which replaces the target (a symbolic link included, never its
// target) only when the file number is closed after every write succeeded.
class BinaryFiles
{
public:
    static constexpr int maxFileNumber = 255;

    BinaryFiles();
    ~BinaryFiles();

    // The lowest file number from 1 to 255 that no open file uses.
    int FreeFile() const;
    void openForBinary(const QString &path, int fileNumber);
    void put(int fileNumber, const QByteArray &bytes);
    // Makes the written bytes the file's content. Throws, leaving the earlier
    // file untouched, when any write or the replacement failed.
    void close(int fileNumber);
    // Drops an open file number without touching the target.
    void abandon(int fileNumber);
    bool isOpen(int fileNumber) const;

private:
    struct OpenFile;
    OpenFile &openFile(int fileNumber);
    std::array<std::unique_ptr<OpenFile>, maxFileNumber + 1> m_files;
};

} // namespace vantrel
