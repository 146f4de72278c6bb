#include "platform/blake2b.h"

#include <sodium.h>

namespace vantrel {

struct Blake2b::State
{
    crypto_generichash_state hash;
};

Blake2b::Blake2b()
    : m_state(std::make_unique<State>())
{
    // Picks the fastest compression function that the processor runs.
    static const bool ready [[maybe_unused]] = sodium_init() >= 0;
    reset();
}

Blake2b::~Blake2b() = default;

void Blake2b::start()
{
    crypto_generichash_init(&m_state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Blake2b::take(const void *data, std::size_t size)
{
    crypto_generichash_update(&m_state->hash, static_cast<const uchar *>(data), size);
}

void Blake2b::end(Blake2b512 &digest)
{
    crypto_generichash_final(&m_state->hash, digest.data(), digest.size());
}

const char *Blake2b::implementation()
{
    return "libsodium";
}

} // namespace vantrel
