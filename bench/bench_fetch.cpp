// The reference for the download: the least that replacing a file durably
// with a package fetched over loopback takes on this machine.
//   bench_fetch PORT TARGET
// GETs /update.zip from 127.0.0.1:PORT over one plain connection, receives
// the body straight into one 1 MiB buffer and writes each full buffer to a
// new file beside TARGET, fsyncs it, links TARGET away to a hidden name,
// renames the new file over TARGET and fsyncs the folder. The old file is
// unlinked only after that, as the program frees it after its page shows.
// Prints fetch_s (from the connect to the folder's fsync) and release_s.
// No HTTP beyond what nginx's answer for a static file needs: a 200 with a
// length.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_fetch: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void writeAll(int file, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(file, data, size);
        if (written <= 0) {
            fail("write");
        }
        data += written;
        size -= std::size_t(written);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_fetch PORT TARGET\n");
        return 2;
    }
    const std::string target = argv[2];
    const std::string folder = target.substr(0, target.rfind('/') + 1);
    const std::string temporary = target + ".part";
    const std::string hidden = folder + ".replaced." + target.substr(folder.size());
    std::vector<char> buffer(std::size_t(1) << 20);

    const auto start = std::chrono::steady_clock::now();
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connection < 0 || ::connect(connection, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        fail("connect");
    }
    const std::string request = "GET /update.zip HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(connection, request.data(), request.size(), 0) != ssize_t(request.size())) {
        fail("send");
    }

    // The head, and whatever of the body came with it.
    std::size_t filled = 0;
    std::size_t headEnd = std::string_view::npos;
    while (headEnd == std::string_view::npos) {
        const ssize_t got = ::recv(connection, buffer.data() + filled, buffer.size() - filled, 0);
        if (got <= 0) {
            fail("no whole head");
        }
        filled += std::size_t(got);
        headEnd = std::string_view(buffer.data(), filled).find("\r\n\r\n");
    }
    const std::string head(buffer.data(), headEnd);
    const std::size_t length = head.find("Content-Length: ");
    if (head.rfind("HTTP/1.1 200", 0) != 0 || length == std::string::npos) {
        std::fprintf(stderr, "bench_fetch: not a 200 with a length:\n%s\n", head.c_str());
        return 1;
    }
    long long remaining = std::atoll(head.c_str() + length + 16);
    filled -= headEnd + 4;
    std::memmove(buffer.data(), buffer.data() + headEnd + 4, filled);
    remaining -= (long long)filled;

    const int file = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        fail("open");
    }
    while (remaining > 0) {
        if (filled == buffer.size()) {
            writeAll(file, buffer.data(), filled);
            filled = 0;
        }
        const ssize_t got = ::recv(connection, buffer.data() + filled,
                                   std::min<std::size_t>(buffer.size() - filled, std::size_t(remaining)), 0);
        if (got <= 0) {
            fail("body cut off");
        }
        filled += std::size_t(got);
        remaining -= got;
    }
    writeAll(file, buffer.data(), filled);
    ::close(connection);
    if (::fsync(file) != 0 || ::close(file) != 0) {
        fail("fsync");
    }
    ::unlink(hidden.c_str());
    if (::link(target.c_str(), hidden.c_str()) != 0 && errno != ENOENT) {
        fail("link");
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        fail("rename");
    }
    const int directory = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || ::fsync(directory) != 0) {
        fail("fsync of the folder");
    }
    ::close(directory);
    const double fetched = secondsSince(start);

    const auto releasing = std::chrono::steady_clock::now();
    ::unlink(hidden.c_str());
    const double released = secondsSince(releasing);
    std::printf("fetch_s=%.4f\nrelease_s=%.4f\n", fetched, released);
    return 0;
}
