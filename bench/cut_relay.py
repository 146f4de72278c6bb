"""Passes connections on to a server on loopback, as a line that breaks once
would, for the benchmark's rows of a download cut half-way:
   cut_relay.py PORT pass          every answer passes whole
   cut_relay.py PORT cut           an answer to a request for the whole
                                   package is cut off once half its body has
                                   passed; an answer to a range passes whole
   cut_relay.py PORT cut-restart   the same, and the ranges are taken out of
                                   the requests, so that the retry gets the
                                   whole package again
Prints the port it listens on, then serves until it is killed. Bodies pass
with splice, as fast as the receiver takes them."""

import fcntl
import os
import socket
import socketserver
import sys

PIECE = 1 << 20


def read_head(connection):
    """The bytes up to the end of a head, and what came after them."""
    data = b""
    while b"\r\n\r\n" not in data:
        got = connection.recv(65536)
        if not got:
            return None, b""
        data += got
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def without_ranges(head):
    lines = head.split(b"\r\n")
    kept = [line for line in lines if not line.lower().startswith((b"range:", b"if-range:"))]
    return b"\r\n".join(kept)


def content_length(head):
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return None


def splice(source, target, count):
    """Moves count bytes from one socket to the other through a pipe, without
    copying them into this process; returns how many moved before the source
    ended."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, PIECE)
    moved = 0
    try:
        while moved < count:
            got = os.splice(source.fileno(), write_end, min(PIECE, count - moved))
            if got == 0:
                break
            while got:
                sent = os.splice(read_end, target.fileno(), got)
                got -= sent
                moved += sent
    finally:
        os.close(read_end)
        os.close(write_end)
    return moved


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        request, _ = read_head(self.request)
        if request is None:
            return
        ranged = any(line.lower().startswith(b"range:") for line in request.split(b"\r\n"))
        if self.server.mode == "cut-restart":
            request = without_ranges(request)
        with socket.create_connection(("127.0.0.1", self.server.upstream)) as upstream:
            upstream.sendall(request)
            head, early = read_head(upstream)
            if head is None:
                return
            length = content_length(head) or 0
            # Only the whole package's answer is cut: the retry's gets through.
            passing = length if self.server.mode == "pass" or ranged else length // 2
            self.request.sendall(head + early[:passing])
            splice(upstream, self.request, passing - min(len(early), passing))
        # The connection ends with the bytes that passed, as a broken line
        # ends it.
        self.request.shutdown(socket.SHUT_WR)


class Relay(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    upstream, mode = int(sys.argv[1]), sys.argv[2]
    if mode not in ("pass", "cut", "cut-restart"):
        sys.exit(f"cut_relay.py: unknown mode {mode}")
    with Relay(("127.0.0.1", 0), Handler) as relay:
        relay.upstream = upstream
        relay.mode = mode
        print(relay.server_address[1], flush=True)
        relay.serve_forever()


if __name__ == "__main__":
    main()
