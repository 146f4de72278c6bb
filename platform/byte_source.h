#pragma once

#include "platform/native_file.h"
#include "platform/result.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace vantrel {

// Random access to a run of bytes, a file's or memory's, read in pieces. One
// thread at a time reads a source.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Reads size bytes at offset; false when they are not all there.
    virtual bool readAt(qint64 offset, char *data, qint64 size) = 0;
};

// A plain file as it was when it was opened: its size is taken then. It is
// opened as NativeFile::openPlainFile opens one, so that a pipe or a device
// in its place is never read nor waited for.
class FileSource final : public ByteSource
{
public:
    // False when nothing is there; a Write failure when what is there is not
    // a plain file or cannot be read.
    ResultWith<bool> open(const QString &path);
    void close();
    qint64 size() const override { return m_size; }
    bool readAt(qint64 offset, char *data, qint64 size) override;

private:
    NativeFile m_file;
    qint64 m_size = 0;
};

// Bytes in memory, which must outlive the source.
class MemorySource final : public ByteSource
{
public:
    explicit MemorySource(QByteArrayView bytes)
        : m_bytes(bytes)
    {}
    qint64 size() const override { return m_bytes.size(); }
    bool readAt(qint64 offset, char *data, qint64 size) override;

private:
    QByteArrayView m_bytes;
};

} // namespace vantrel
