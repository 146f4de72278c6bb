#include "platform/byte_source.h"

#include <cstring>

namespace vantrel {

ResultWith<bool> FileSource::open(const QString &path)
{
    close();
    const ResultWith<bool> opened = m_file.openPlainFile(path);
    if (!opened || !*opened) {
        return opened;
    }
    const ResultWith<qint64> size = m_file.size();
    if (!size) {
        m_file.close();
        return size;
    }
    m_size = *size;
    return true;
}

void FileSource::close()
{
    m_file.close();
    m_size = 0;
}

bool FileSource::readAt(qint64 offset, char *data, qint64 size)
{
    if (!m_file.isOpen() || offset < 0 || size < 0 || offset > m_size || size > m_size - offset) {
        return false;
    }
    return size == 0 || m_file.readAt(offset, data, size).ok();
}

bool MemorySource::readAt(qint64 offset, char *data, qint64 size)
{
    if (offset < 0 || size < 0 || offset > m_bytes.size() || size > m_bytes.size() - offset) {
        return false;
    }
    if (size == 0) {
        return true;
    }
    std::memcpy(data, m_bytes.data() + offset, std::size_t(size));
    return true;
}

} // namespace vantrel
