"""Serves one file over loopback with a framing that nginx never uses for a
static file, so that the benchmark sees how the program holds such a body:
   one_chunk_server.py FILE chunked   the whole file as a single chunk
   one_chunk_server.py FILE close     no Content-Length, the end of the body
                                      marked by closing the connection
   one_chunk_server.py FILE FRAMING redirect
                                      the same, after a 302 from /update.zip
                                      to /package.zip
Prints the port it listens on, then serves until it is killed. The body is
sent with sendfile, as fast as the receiver takes it."""

import os
import socket
import socketserver
import sys


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        request = b""
        while b"\r\n\r\n" not in request:
            got = self.request.recv(4096)
            if not got:
                return
            request += got
        target = request.split(b" ", 2)[1] if request.count(b" ") >= 2 else b""
        if self.server.redirect and target.startswith(b"/update.zip"):
            self.request.sendall(b"HTTP/1.1 302 Found\r\nLocation: /package.zip\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
            return
        path, framing = self.server.package, self.server.framing
        size = os.path.getsize(path)
        if framing == "chunked":
            head = b"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nTransfer-Encoding: chunked\r\n\r\n"
            head += b"%x\r\n" % size
            tail = b"\r\n0\r\n\r\n"
        else:
            head = b"HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n\r\n"
            tail = b""
        self.request.sendall(head)
        with open(path, "rb") as stream:
            offset = 0
            while offset < size:
                sent = os.sendfile(self.request.fileno(), stream.fileno(), offset, size - offset)
                if sent == 0:
                    break
                offset += sent
        self.request.sendall(tail)
        self.request.shutdown(socket.SHUT_WR)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    path, framing = sys.argv[1], sys.argv[2]
    redirect = sys.argv[3:] == ["redirect"]
    if framing not in ("chunked", "close") or len(sys.argv) > 4 or (len(sys.argv) == 4 and not redirect):
        sys.exit("usage: one_chunk_server.py FILE chunked|close [redirect]")
    with Server(("127.0.0.1", 0), Handler) as server:
        server.package, server.framing, server.redirect = path, framing, redirect
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
