// The floor of a prehashed-signed download: BLAKE2b-512, the hash that a
// prehashed minisign signature signs, over the whole package, read from the
// page cache in 1 MiB pieces. The hash is sequential, so a signed download
// can end no sooner than this after its first byte, however the hashing is
// placed beside the transfer.
//   bench_hash FILE
// Prints hash_s.

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 2 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: bench_hash FILE\n");
        return 2;
    }
    const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        std::perror("bench_hash");
        return 1;
    }
    std::vector<unsigned char> buffer(1 << 20);
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_state state;
    const auto started = std::chrono::steady_clock::now();
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    for (ssize_t got; (got = read(file, buffer.data(), buffer.size())) > 0;) {
        crypto_generichash_update(&state, buffer.data(), std::size_t(got));
    }
    crypto_generichash_final(&state, hash, sizeof hash);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    close(file);
    std::printf("hash_s=%.6f\n", took.count());
    return 0;
}
