#include "platform/blake2b.h"

#include <cstring>

namespace vantrel {

void Blake2b::reset()
{
    start();
    m_fresh = true;
}

void Blake2b::update(const void *data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    take(data, size);
    m_fresh = false;
}

Blake2b512 Blake2b::finish()
{
    Blake2b512 digest{};
    end(digest);
    reset();
    return digest;
}

Blake2b512 Blake2b::hash(QByteArrayView data)
{
    // A block hash per block of a package: one start per hash, not two.
    if (!m_fresh) {
        reset();
    }
    update(data);
    return finish();
}

BlockHash Blake2b::blockHash(const void *data, std::size_t size)
{
    const Blake2b512 whole = hash(QByteArrayView(static_cast<const char *>(data), qsizetype(size)));
    BlockHash block{};
    std::memcpy(block.data(), whole.data(), block.size());
    return block;
}

} // namespace vantrel
