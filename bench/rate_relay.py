"""Passes connections on to a server on loopback at no more than a given
rate towards the client, as a slow line would, for the benchmark's rows of
an update through a limited line:
   rate_relay.py PORT BYTES_PER_SECOND
Prints the port it listens on, then serves until it is killed. The rate is
shared by every connection, and time spent idle earns no burst afterwards;
requests pass on unhurried. Connections stay open as long as both ends keep
them, so that the client's requests share one as they do without the
relay."""

import socket
import socketserver
import sys
import threading
import time

PIECE = 16 * 1024


class Line:
    """The time at which the line is next free, shared by every connection."""

    def __init__(self, rate):
        self.rate = rate
        self.lock = threading.Lock()
        self.free_at = 0.0

    def wait_for(self, count):
        """Waits until count bytes may have passed since the line was last free."""
        with self.lock:
            start = max(time.monotonic(), self.free_at)
            self.free_at = start + count / self.rate
            until = self.free_at
        delay = until - time.monotonic()
        if delay > 0:
            time.sleep(delay)


def pass_on(source, target, line=None):
    try:
        while True:
            data = source.recv(PIECE)
            if not data:
                break
            if line is not None:
                line.wait_for(len(data))
            target.sendall(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        with socket.create_connection(("127.0.0.1", self.server.upstream)) as upstream:
            upstream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            requests = threading.Thread(target=pass_on, args=(self.request, upstream), daemon=True)
            requests.start()
            pass_on(upstream, self.request, self.server.line)
            requests.join()


class Relay(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    upstream, rate = int(sys.argv[1]), float(sys.argv[2])
    with Relay(("127.0.0.1", 0), Handler) as relay:
        relay.upstream = upstream
        relay.line = Line(rate)
        print(relay.server_address[1], flush=True)
        relay.serve_forever()


if __name__ == "__main__":
    main()
