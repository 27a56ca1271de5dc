#!/usr/bin/env python3
"""A fake Temurin API (version 3) for tests, below /v3 on 127.0.0.1.

The newest long-term-support line, 25, has no release yet; 21 has
jdk-21.0.5+11. Release-name queries must carry exactly the parameters the
real API is asked with; download, checksum and signature requests answer
with a redirect. Listens on the port given as first argument until it is
stopped."""
import json
import re
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARCHITECTURES = ["x64", "x86", "x32", "ppc64", "ppc64le", "s390x", "aarch64", "arm", "sparcv9", "riscv64"]
OPERATING_SYSTEMS = ["linux", "windows", "mac", "solaris", "aix", "alpine-linux"]
INFO = {
    "available_lts_releases": [8, 11, 17, 21, 25],
    "available_releases": [8, 11, 17, 21, 22, 23, 24, 25],
    "most_recent_feature_release": 25,
    "most_recent_feature_version": 26,
    "most_recent_lts": 25,
    "tip_version": 26,
}
RELEASES = {
    "(25.0.0, 26.0.0]": [],
    "(21.0.0, 22.0.0]": ["jdk-21.0.5+11", "jdk-21.0.4+7"],
    "(17.0.0, 18.0.0]": ["jdk-17.0.13+11"],
    "(21.0.5, 21.0.6]": ["jdk-21.0.5+11"],
}
VERSION = re.compile(r"^(?:jdk-?)?(\d+)(?:\.(\d+))?(?:\.(\d+))?(?:\+(\d+))?$")
PLATFORMS = {("linux", "x64"), ("linux", "aarch64"), ("mac", "aarch64"), ("windows", "x64")}
FIXED = {
    "heap_size": "normal", "page": "0", "page_size": "10", "semver": "true",
    "sort_method": "DEFAULT", "sort_order": "DESC", "vendor": "eclipse",
}
DOWNLOADS = "https://downloads.example.invalid/temurin"


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=None, headers=()):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if path == "/v3/types/architectures":
            return self.answer(200, ARCHITECTURES)
        if path == "/v3/types/operating_systems":
            return self.answer(200, OPERATING_SYSTEMS)
        if path == "/v3/info/available_releases":
            return self.answer(200, INFO)
        if path.startswith("/v3/version/"):
            m = VERSION.match(urllib.parse.unquote(path[len("/v3/version/"):]))
            if not m:
                return self.answer(400, {"errorMessage": "invalid version"})
            major, minor, security, build = (int(g) if g else 0 for g in m.groups())
            return self.answer(200, {"major": major, "minor": minor, "security": security, "build": build})
        if path == "/v3/info/release_names":
            one = {k: v[0] for k, v in query.items() if len(v) == 1}
            expected = set(FIXED) | {"image_type", "project", "release_type", "architecture", "os", "version"}
            if set(query) != expected or len(one) != len(query) or any(one[k] != v for k, v in FIXED.items()):
                return self.answer(400, {"errorMessage": "unexpected query " + url.query})
            if (one["os"], one["architecture"]) not in PLATFORMS or one["image_type"] != "jdk" or one["project"] != "jdk":
                return self.answer(404, {"errorMessage": "No releases match the request"})
            names = RELEASES.get(one["version"])
            if names is None:
                return self.answer(404, {"errorMessage": "No releases match the request"})
            return self.answer(200, {"releases": names})
        parts = path.split("/")
        # /v3/<kind>/version/<name>/<os>/<arch>/<image>/hotspot/normal/eclipse
        if len(parts) == 11 and parts[2] in ("binary", "checksum", "signature") and parts[3] == "version":
            name = urllib.parse.unquote(parts[4])
            if not any(name in n for n in sum(RELEASES.values(), [])):
                return self.answer(404, {"errorMessage": "No releases match the request"})
            suffix = {"binary": "tar.gz", "checksum": "tar.gz.sha256.txt", "signature": "tar.gz.sig"}[parts[2]]
            file = "OpenJDK-%s_%s_%s_%s.%s" % (parts[7], parts[6], parts[5], name.replace("+", "_"), suffix)
            return self.answer(302, None, [("Location", "%s/%s/%s" % (DOWNLOADS, urllib.parse.quote(name), file))])
        return self.answer(404, {"errorMessage": "not found"})


def main():
    ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()


if __name__ == "__main__":
    main()
