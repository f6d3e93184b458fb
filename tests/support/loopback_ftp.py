#!/usr/bin/env python3
"""Loopback FTP server (pyftpdlib) for tests and benchmarks of the transfer client.

Serves the files under --root on 127.0.0.1 at an ephemeral port, prints that port on the first line
of its standard output, and runs until it is terminated. Options:

  --user U --password P   accept only this login (default: anonymous)
  --drop-after N          close the data connection after N bytes of a download
  --drop-count N          ... only for the first N downloads (default 1; -1: every download)
  --no-rest               refuse REST with "502 Command not implemented."
  --log F                 append every command the server receives, one per line ("PASS" hidden)
"""
import argparse
import logging
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

ARGS = None
LOCK = threading.Lock()
DROPS = [0]


class DroppingDTPHandler(DTPHandler):
    """A data channel that breaks off after --drop-after bytes of the first --drop-count downloads."""

    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self.drop_at = None
        if ARGS.drop_after >= 0:
            with LOCK:
                if ARGS.drop_count < 0 or DROPS[0] < ARGS.drop_count:
                    self.drop_at = ARGS.drop_after

    def send(self, data):
        if self.drop_at is not None and not self.receive:
            allowed = self.drop_at - self.tot_bytes_sent
            if allowed <= 0:
                with LOCK:
                    DROPS[0] += 1
                self._resp = ("426 Connection closed; transfer aborted.", logging.debug)
                self.close()
                return 0
            data = data[:allowed]
        return super().send(data)


class Handler(FTPHandler):
    dtp_handler = DroppingDTPHandler
    # A refused login is answered at once instead of after the usual three seconds.
    auth_failed_timeout = 0.1

    def pre_process_command(self, line, cmd, arg):
        if ARGS.log:
            shown = "PASS ***" if cmd == "PASS" else line
            with LOCK, open(ARGS.log, "a") as log:
                log.write(shown + "\n")
        return super().pre_process_command(line, cmd, arg)

    def ftp_REST(self, line):
        if ARGS.no_rest:
            self.respond("502 Command not implemented.")
            return
        return super().ftp_REST(line)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--drop-after", type=int, default=-1)
    parser.add_argument("--drop-count", type=int, default=1)
    parser.add_argument("--no-rest", action="store_true")
    parser.add_argument("--log")
    ARGS = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    if ARGS.user:
        authorizer.add_user(ARGS.user, ARGS.password, ARGS.root, perm="elr")
    else:
        authorizer.add_anonymous(ARGS.root)
    Handler.authorizer = authorizer
    # Sending through the data channel's send() is what lets a download break off on purpose.
    Handler.use_sendfile = ARGS.drop_after < 0
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    except KeyboardInterrupt:
        pass
    server.close_all()


if __name__ == "__main__":
    sys.exit(main())
