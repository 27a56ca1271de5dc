#!/usr/bin/env python3
"""A fake EC2 Query API for tests on 127.0.0.1: DescribeImages only.

Every request must carry a valid Signature Version 4 signature made with one
of the known key pairs; anything else gets the service's AuthFailure answer.
Filters "name" (with * and ? wildcards) and "image-id" are applied; the
images come back in a fixed order that is not the order of their dates.
Listens on the port given as first argument until it is stopped, and
appends one line per request (access key and action) to the file named as
the second argument, if any."""
import fnmatch
import hashlib
import hmac
import re
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

KEYS = {"AKIDTEST": "S", "AKIDOTHER": "wJalrXUtnFEMI-other-secret-EXAMPLE"}
IMAGES = [
    {"imageId": "ami-0bbb2222", "name": "ubuntu-noble-24.04", "creationDate": "2024-04-25T08:00:00.000Z",
     "description": "Ubuntu 24.04", "architecture": "x86_64"},
    {"imageId": "ami-0ccc3333", "name": "ubuntu-focal-20.04", "creationDate": "2020-04-23T12:00:00.000Z",
     "description": "Ubuntu 20.04", "architecture": "x86_64"},
    {"imageId": "ami-0aaa1111", "name": "ubuntu-jammy-22.04", "creationDate": "2022-04-21T09:30:00.000Z",
     "description": "Ubuntu 22.04", "architecture": "arm64"},
    {"imageId": "ami-0ddd4444", "name": "debian-12", "creationDate": "2025-01-01T00:00:00.000Z",
     "description": "Debian 12", "architecture": "x86_64", "platform": "linux"},
]
AUTH = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                  r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")


def sign(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).digest()


def canonical_query(raw):
    if not raw:
        return ""
    pairs = sorted(tuple(p.partition("=")[::2]) for p in raw.split("&"))
    return "&".join("%s=%s" % kv for kv in pairs)


class Handler(BaseHTTPRequestHandler):
    log_file = None

    def log_message(self, *args):
        pass

    def reply(self, status, xml):
        data = ('<?xml version="1.0" encoding="UTF-8"?>\n' + xml).encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/xml;charset=UTF-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def error(self, status, code, message):
        self.reply(status, "<Response><Errors><Error><Code>%s</Code><Message>%s</Message></Error></Errors>"
                           "<RequestID>fake-request-1</RequestID></Response>" % (code, escape(message)))

    def verify(self, body):
        m = AUTH.match(self.headers.get("Authorization", ""))
        if not m:
            return None, "missing or malformed Authorization"
        key, day, region, service, signed, signature = m.groups()
        secret = KEYS.get(key)
        amz_date = self.headers.get("X-Amz-Date", "")
        if secret is None or service != "ec2" or not amz_date.startswith(day):
            return None, "unknown key, service or date"
        url = urllib.parse.urlsplit(self.path)
        lines = []
        for name in signed.split(";"):
            values = self.headers.get_all(name) or []
            lines.append("%s:%s" % (name, ",".join(" ".join(v.split()) for v in values)))
        canonical = "\n".join([self.command, urllib.parse.quote(url.path or "/", safe="/~"),
                               canonical_query(url.query), "\n".join(lines) + "\n", signed,
                               hashlib.sha256(body).hexdigest()])
        scope = "%s/%s/%s/aws4_request" % (day, region, service)
        to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
        k = sign(("AWS4" + secret).encode(), day)
        for part in (region, service, "aws4_request"):
            k = sign(k, part)
        if not hmac.compare_digest(hmac.new(k, to_sign.encode(), hashlib.sha256).hexdigest(), signature):
            return None, "signature mismatch"
        return key, ""

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        key, why = self.verify(body)
        form = urllib.parse.parse_qs(body.decode(), keep_blank_values=True)
        if self.log_file:
            with open(self.log_file, "a") as f:
                f.write("%s %s\n" % (key or "-", form.get("Action", [""])[0]))
        if key is None:
            return self.error(401, "AuthFailure", "AWS was not able to validate the provided access credentials")
        if form.get("Action") != ["DescribeImages"]:
            return self.error(400, "InvalidAction", "The action is not valid for this web service.")
        if form.get("DryRun") == ["true"]:
            return self.error(412, "DryRunOperation", "Request would have succeeded, but DryRun flag is set.")
        filters = {}
        for k, v in form.items():
            m = re.fullmatch(r"Filter\.(\d+)\.Name", k)
            if m:
                n = m.group(1)
                filters[v[0]] = [form[x][0] for x in sorted((x for x in form if x.startswith("Filter.%s.Value." % n)),
                                                               key=lambda x: int(x.rsplit(".", 1)[1]))]
        images = IMAGES
        for name, values in filters.items():
            field = {"name": "name", "image-id": "imageId"}.get(name)
            if field is None:
                return self.error(400, "InvalidParameterValue", "The filter '%s' is invalid" % name)
            images = [i for i in images if any(fnmatch.fnmatchcase(i[field], v) for v in values)]
        items = "".join("<item>%s</item>" % "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in i.items())
                        for i in images)
        self.reply(200, '<DescribeImagesResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">'
                        "<requestId>fake-request-2</requestId><imagesSet>%s</imagesSet></DescribeImagesResponse>" % items)


def main():
    Handler.log_file = sys.argv[2] if len(sys.argv) > 2 else None
    ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()


if __name__ == "__main__":
    main()
