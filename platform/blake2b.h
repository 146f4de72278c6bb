#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <memory>

namespace vantrel {

using Blake2b512 = std::array<uchar, 64>;
// The hash of one block of a package in its block index: the first 16 bytes
// of the block's BLAKE2b-512.
using BlockHash = std::array<uchar, 16>;

// BLAKE2b-512, unkeyed, taken in pieces, through the fastest implementation
// that the process carries: OpenSSL's libcrypto where the build links it
// (Linux, where libcurl brings it anyway), libsodium elsewhere. Both give the
// same hash; only the speed differs.
//
// A hasher is used by one thread at a time; separate hashers may run on
// separate threads.
class Blake2b
{
public:
    Blake2b();
    ~Blake2b();
    Blake2b(const Blake2b &) = delete;
    Blake2b &operator=(const Blake2b &) = delete;

    // Starts a new hash, dropping whatever was taken since the last one.
    void reset();
    void update(const void *data, std::size_t size);
    void update(QByteArrayView data) { update(data.data(), std::size_t(data.size())); }
    // The hash of every byte taken since the last reset or finish; starts a
    // new one.
    Blake2b512 finish();

    // The hash of data alone; the hasher starts a new one after it.
    Blake2b512 hash(QByteArrayView data);
    BlockHash blockHash(const void *data, std::size_t size);

    // The implementation this build uses: "OpenSSL" or "libsodium".
    static const char *implementation();

private:
    // The backend's own steps; the hasher keeps track of whether it holds
    // anything.
    void start();
    void take(const void *data, std::size_t size);
    void end(Blake2b512 &digest);

    struct State;
    std::unique_ptr<State> m_state;
    // Nothing taken since the last start.
    bool m_fresh = false;
};

} // namespace vantrel
