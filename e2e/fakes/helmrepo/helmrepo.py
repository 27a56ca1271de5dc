#!/usr/bin/env python3
"""A chart repository on 127.0.0.1 with Basic authentication and error answers.

Usage: helmrepo.py PORT ROOT REQUESTS USER PASSWORD

Serves the files below ROOT. Paths under /private/ need the Basic credentials
USER:PASSWORD (401 otherwise); paths under /missing/ answer 404 and paths
under /broken/ 500. Every request is appended to REQUESTS as one JSON line
holding its path and its headers.
"""

import base64
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

PORT = int(sys.argv[1])
ROOT = os.path.realpath(sys.argv[2])
REQUESTS = sys.argv[3]
EXPECTED = "Basic " + base64.b64encode(f"{sys.argv[4]}:{sys.argv[5]}".encode()).decode()


class Handler(BaseHTTPRequestHandler):
    def reply(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(REQUESTS, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        path = urlsplit(self.path).path
        if path.startswith("/missing/"):
            self.reply(404, b"not found")
            return
        if path.startswith("/broken/"):
            self.reply(500, b"broken")
            return
        if path.startswith("/private/") and self.headers.get("Authorization") != EXPECTED:
            self.reply(401, b"unauthorized")
            return
        full = os.path.realpath(os.path.join(ROOT, path.lstrip("/")))
        if not full.startswith(ROOT + os.sep) or not os.path.isfile(full):
            self.reply(404, b"not found")
            return
        with open(full, "rb") as f:
            self.reply(200, f.read(), "application/x-yaml")

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
