#!/usr/bin/env python3
"""A Maven repository for tests: a directory served by Python's http.server
(GET and HEAD, Last-Modified from each file's mtime) on 127.0.0.1, on a free
port written to --port-file once listening. Options add what real
repositories do too: refuse HEAD (405), ask for basic authentication, fail
with 500 below a path. Every request is logged with its Authorization field.
"""
import argparse
import base64
import functools
import http.server
import os

parser = argparse.ArgumentParser()
parser.add_argument("--directory", required=True)
parser.add_argument("--port-file", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--head405", action="store_true")
parser.add_argument("--auth", default="", help="user:password that every request must carry")
parser.add_argument("--fail500", action="append", default=[], help="path prefix answered with 500")
args = parser.parse_args()


class Handler(http.server.SimpleHTTPRequestHandler):
    def _record(self):
        with open(args.log, "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Authorization", "")))

    def _refused(self):
        if args.auth:
            wanted = "Basic " + base64.b64encode(args.auth.encode()).decode()
            if self.headers.get("Authorization", "") != wanted:
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="maven"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return True
        for prefix in args.fail500:
            if self.path.startswith(prefix):
                self.send_error(500)
                return True
        return False

    def do_GET(self):
        self._record()
        if not self._refused():
            super().do_GET()

    def do_HEAD(self):
        self._record()
        if args.head405:
            self.send_error(405)
        elif not self._refused():
            super().do_HEAD()

    def log_message(self, format, *a):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=args.directory))
tmp = args.port_file + ".tmp"
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, args.port_file)
server.serve_forever()
