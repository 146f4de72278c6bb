#include "platform/blake2b.h"

#include <openssl/evp.h>

namespace vantrel {

namespace {

// An explicit fetch, once: EVP_blake2b512() would look the digest up in the
// provider again at every init, which costs a good part of hashing a block.
const EVP_MD *blake2b512()
{
    static const EVP_MD *const digest = [] {
        const EVP_MD *fetched = EVP_MD_fetch(nullptr, "BLAKE2B-512", nullptr);
        return fetched ? fetched : EVP_blake2b512();
    }();
    return digest;
}

} // namespace

struct Blake2b::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Blake2b::Blake2b()
    : m_state(std::make_unique<State>())
{
    reset();
}

Blake2b::~Blake2b() = default;

void Blake2b::start()
{
    EVP_DigestInit_ex2(m_state->context, blake2b512(), nullptr);
}

void Blake2b::take(const void *data, std::size_t size)
{
    EVP_DigestUpdate(m_state->context, data, size);
}

void Blake2b::end(Blake2b512 &digest)
{
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest.data(), &length);
}

const char *Blake2b::implementation()
{
    return "OpenSSL";
}

} // namespace vantrel
