#include "platform/byte_source.h"

#include <cstring>

namespace vantrel {

Result FileSource::open(const QString &path)
{
    m_file.close();
    m_file.setFileName(path);
    // Unbuffered: the reads are large, and a buffer would only copy them once more.
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return Result(Result::Kind::Write, m_file.errorString());
    }
    m_size = m_file.size();
    return {};
}

bool FileSource::readAt(qint64 offset, char *data, qint64 size)
{
    if (offset < 0 || size < 0 || offset > m_size || size > m_size - offset || !m_file.seek(offset)) {
        return false;
    }
    while (size > 0) {
        const qint64 got = m_file.read(data, size);
        if (got <= 0) {
            return false;
        }
        data += got;
        size -= got;
    }
    return true;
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
