#!/usr/bin/env python3
"""A fake OSV query API and package-metadata service on 127.0.0.1.

Usage: osv.py PORT DATA REQUESTS

DATA is a JSON file: {"osv": {VERSION: [PAGE, ...]}, "metadata": {PATH: DOCUMENT}}
where each PAGE is a list of OSV advisories. A query for VERSION is answered
page by page through next_page_token; unknown versions have no advisories.
Every POST body is appended as one line to REQUESTS.
"""

import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

PORT = int(sys.argv[1])
with open(sys.argv[2], encoding="utf-8") as f:
    DATA = json.load(f)
REQUESTS = sys.argv[3]


class Handler(BaseHTTPRequestHandler):
    def reply(self, status, document):
        body = json.dumps(document).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(REQUESTS, "a", encoding="utf-8") as log:
            log.write(raw.decode() + "\n")
        if self.path != "/v1/query":
            self.reply(404, {"code": 5, "message": "Not Found"})
            return
        if self.headers.get("Content-Type") != "application/json":
            self.reply(400, {"code": 3, "message": "bad content type"})
            return
        query = json.loads(raw)
        pages = DATA.get("osv", {}).get(query.get("version", ""), [])
        page = int(query.get("page_token", "0") or "0")
        answer = {"vulns": pages[page] if page < len(pages) else []}
        if page + 1 < len(pages):
            answer["next_page_token"] = str(page + 1)
        self.reply(200, answer)

    def do_GET(self):
        # The metadata service escapes "/" in names: compare decoded paths.
        document = DATA.get("metadata", {}).get(unquote(self.path))
        if document is None:
            self.reply(404, {"error": "not found"})
        else:
            self.reply(200, document)

    def log_message(self, *args):
        pass


ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
