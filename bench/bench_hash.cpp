// BLAKE2b-512, the hash that a prehashed minisign signature signs, over the
// whole package through the program's own hasher, read from the page cache
// in 1 MiB pieces.
//   bench_hash FILE
// Prints hash_s and which implementation the hasher runs on.

#include "platform/blake2b.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_hash FILE\n");
        return 2;
    }
    const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        std::perror("bench_hash");
        return 1;
    }
    std::vector<char> buffer(1 << 20);
    vantrel::Blake2b hasher;
    const auto started = std::chrono::steady_clock::now();
    for (ssize_t got; (got = read(file, buffer.data(), buffer.size())) > 0;) {
        hasher.update(buffer.data(), std::size_t(got));
    }
    hasher.finish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    close(file);
    std::printf("hash_s=%.6f\nhash=%s\n", took.count(), vantrel::Blake2b::implementation());
    return 0;
}
