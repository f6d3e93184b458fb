#!/usr/bin/env python3
"""Loopback HTTP/HTTPS server for tests and benchmarks of the transfer client.

Serves the files under --root on 127.0.0.1 at an ephemeral port, prints that port on the first line
of its standard output, and runs until it is terminated. Faults are switched on by options:

  --status CODE        answer with CODE and a small HTML page instead of the file
  --status-count N     ... only for the first N requests (default: all)
  --drop-after N       close the connection after N bytes of a body (Content-Length still announced)
  --drop-count N       ... only for the first N bodies (default 1; -1: every body)
  --stall-after N      after N bytes of a body send nothing more and keep the connection open
  --no-range           ignore Range headers (always 200 with the whole file)
  --no-length          omit Content-Length and end the body by closing the connection
  --cert F --key F     serve HTTPS with this certificate chain and key
  --log F              append one line per request: "METHOD PATH range=R agent=A pragma=P"

Plain responses of files use sendfile, so the server is fast enough for benchmarks.
"""
import argparse
import http.server
import os
import select
import socket
import ssl
import sys
import threading
import urllib.parse

ARGS = None
LOCK = threading.Lock()
COUNTS = {"status": 0, "drop": 0}


def take(kind, limit):
    """True while fewer than limit faults of this kind were served (limit < 0: always)."""
    with LOCK:
        if limit >= 0 and COUNTS[kind] >= limit:
            return False
        COUNTS[kind] += 1
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "LoopbackHTTP"

    def log_message(self, format, *args):
        pass

    def log_request_line(self):
        if not ARGS.log:
            return
        line = "%s %s range=%s agent=%s pragma=%s\n" % (
            self.command, self.path, self.headers.get("Range", "-"),
            self.headers.get("User-Agent", "-"), self.headers.get("Pragma", "-"))
        with LOCK, open(ARGS.log, "a") as log:
            log.write(line)

    def send_page(self, status, body_only_headers=False):
        page = ("<html><body><h1>%d</h1></body></html>\n" % status).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(page)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.log_request_line()
        if ARGS.status and take("status", ARGS.status_count):
            self.send_page(ARGS.status)
            return
        relative = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
        path = os.path.realpath(os.path.join(ARGS.root, relative))
        if not path.startswith(os.path.realpath(ARGS.root) + os.sep) or not os.path.isfile(path):
            self.send_page(404)
            return
        size = os.path.getsize(path)
        first, last = 0, size - 1
        status = 200
        wanted = self.headers.get("Range")
        if wanted and not ARGS.no_range and wanted.startswith("bytes="):
            start_text, _, end_text = wanted[6:].partition("-")
            first = int(start_text) if start_text else 0
            last = min(int(end_text), size - 1) if end_text else size - 1
            if first >= size:
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        count = last - first + 1
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        if ARGS.no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(count))
        self.end_headers()
        if self.command == "HEAD":
            return
        self.send_body(path, first, count)

    def send_body(self, path, first, count):
        limit = count
        stall = False
        if ARGS.drop_after >= 0 and take("drop", ARGS.drop_count):
            limit = min(count, ARGS.drop_after)
        elif ARGS.stall_after >= 0:
            limit = min(count, ARGS.stall_after)
            stall = True
        with open(path, "rb") as source:
            self.wfile.flush()
            if limit > 0:
                if isinstance(self.connection, ssl.SSLSocket):
                    source.seek(first)
                    left = limit
                    while left > 0:
                        block = source.read(min(left, 65536))
                        if not block:
                            break
                        self.wfile.write(block)
                        left -= len(block)
                    self.wfile.flush()
                else:
                    self.connection.sendfile(source, first, limit)
        if stall:
            # Hold the connection until the client gives up.
            select.select([self.connection], [], [], 120)
        if limit < count:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--status-count", type=int, default=-1)
    parser.add_argument("--drop-after", type=int, default=-1)
    parser.add_argument("--drop-count", type=int, default=1)
    parser.add_argument("--stall-after", type=int, default=-1)
    parser.add_argument("--no-range", action="store_true")
    parser.add_argument("--no-length", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
