#!/usr/bin/env python3
"""A Terraform registry over TLS on 127.0.0.1 for tests.

Usage: registry.py DIR KEYID
DIR holds ca.pem, cert.pem and key.pem (a localhost certificate of a test CA);
GNUPGHOME names a home whose key KEYID signs the checksum lists. The server
makes provider packages (zips) for hashicorp/null 3.2.2, signs their
SHA256SUMS, writes DIR/info.json (port and expected hashes) and serves until
it is stopped. Every request path is appended to DIR/requests.log.
"""

import base64
import hashlib
import http.server
import io
import json
import os
import ssl
import subprocess
import sys
import zipfile

DIR, KEYID = sys.argv[1], sys.argv[2]
VERSION = "3.2.2"
PLATFORMS = [("linux", "amd64"), ("darwin", "arm64"), ("windows", "amd64")]


def package_hash(data):
    """h1: base64 SHA-256 of the '<sha256>  <name>' lines of the files, by name."""
    z = zipfile.ZipFile(io.BytesIO(data))
    names = sorted(i.filename for i in z.infolist() if not i.is_dir())
    lines = "".join("%s  %s\n" % (hashlib.sha256(z.read(n)).hexdigest(), n) for n in names)
    return "h1:" + base64.b64encode(hashlib.sha256(lines.encode()).digest()).decode()


files = {}
info = {"h1": {}, "zh": {}}
for os_, arch in PLATFORMS:
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("terraform-provider-null_v%s_x5" % VERSION, "binary for %s/%s\n" % (os_, arch) * 50)
        z.writestr("docs/", "")
        z.writestr("docs/README.md", "# null %s\n" % os_)
    name = "terraform-provider-null_%s_%s_%s.zip" % (VERSION, os_, arch)
    files[name] = buf.getvalue()
    info["h1"]["%s_%s" % (os_, arch)] = package_hash(buf.getvalue())
    info["zh"][name] = "zh:" + hashlib.sha256(buf.getvalue()).hexdigest()
sums = "".join("%s  %s\n" % (hashlib.sha256(d).hexdigest(), n) for n, d in sorted(files.items()))
sums += "%s  terraform-provider-null_%s_manifest.json\n" % (hashlib.sha256(b"{}").hexdigest(), VERSION)
files["SHA256SUMS"] = sums.encode()
files["SHA256SUMS.sig"] = subprocess.run(
    ["gpg", "--batch", "--yes", "--local-user", KEYID, "--detach-sign", "--output", "-"],
    input=files["SHA256SUMS"], capture_output=True, check=True).stdout
# A list signed by no key the registry names.
files["BAD.sig"] = subprocess.run(
    ["gpg", "--batch", "--yes", "--local-user", KEYID, "--detach-sign", "--output", "-"],
    input=b"other text", capture_output=True, check=True).stdout
armor = subprocess.run(["gpg", "--batch", "--armor", "--export", KEYID], capture_output=True, check=True).stdout.decode()

PROVIDER_VERSIONS = {
    "hashicorp/null": [{"version": VERSION, "protocols": ["5.0"],
                        "platforms": [{"os": o, "arch": a} for o, a in PLATFORMS]},
                       {"version": "3.2.1", "protocols": ["5.0"], "platforms": []}],
    "hashicorp/aws": [{"version": v, "protocols": ["5.0"], "platforms": [{"os": "linux", "arch": "amd64"}]}
                      for v in ("10.0.0", "9.0.0", "1.2.0")],
    # Publishes no "packages" in its metadata.
    "nopkgs/null": [{"version": VERSION, "protocols": ["5.0"],
                     "platforms": [{"os": o, "arch": a} for o, a in PLATFORMS]}],
    # Signs its list with a signature over something else.
    "badsig/null": [{"version": VERSION, "protocols": ["5.0"], "platforms": [{"os": "linux", "arch": "amd64"}]}],
}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, code, body, kind="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(os.path.join(DIR, "requests.log"), "a") as log:
            log.write("GET %s\n" % self.path)
        parts = self.path.strip("/").split("/")
        if self.path == "/.well-known/terraform.json":
            return self.send(200, {"providers.v1": "/v1/providers/", "modules.v1": "/v1/modules/"})
        if parts[:2] == ["v1", "providers"] and len(parts) == 5 and parts[4] == "versions":
            key = parts[2] + "/" + parts[3]
            if key in PROVIDER_VERSIONS:
                return self.send(200, {"id": key, "versions": PROVIDER_VERSIONS[key]})
            return self.send(404, {"errors": ["not found"]})
        if parts[:2] == ["v1", "providers"] and len(parts) == 8 and parts[5] == "download":
            ns, typ, version, os_, arch = parts[2], parts[3], parts[4], parts[6], parts[7]
            name = "terraform-provider-null_%s_%s_%s.zip" % (version, os_, arch)
            if name not in files:
                return self.send(404, {"errors": ["not found"]})
            meta = {
                "protocols": ["5.0"], "os": os_, "arch": arch, "filename": name,
                "download_url": "/files/" + name,
                "shasums_url": "/files/SHA256SUMS",
                "shasums_signature_url": "/files/" + ("BAD.sig" if ns == "badsig" else "SHA256SUMS.sig"),
                "shasum": hashlib.sha256(files[name]).hexdigest(),
                "signing_keys": {"gpg_public_keys": [{"key_id": KEYID, "ascii_armor": armor}]},
            }
            if ns == "hashicorp":
                # Every platform's hashes, one "zh:" repeated.
                meta["packages"] = {"%s_%s" % (o, a): {"hashes": [info["h1"]["%s_%s" % (o, a)],
                                                                  sorted(info["zh"].values())[0]]}
                                    for o, a in PLATFORMS}
            return self.send(200, meta)
        if parts[:2] == ["v1", "modules"] and len(parts) == 6 and parts[5] == "versions":
            module = {"source": "https://github.com/%s/terraform-%s-%s" % (parts[2], parts[4], parts[3]),
                      "versions": [{"version": "1.0.0"}, {"version": "1.1.0"}]}
            count = 2 if parts[3] == "two" else 1
            return self.send(200, {"modules": [module] * count})
        if parts[0] == "files" and len(parts) == 2 and parts[1] in files:
            return self.send(200, files[parts[1]], "application/octet-stream")
        return self.send(404, {"errors": ["not found"]})


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(DIR, "cert.pem"), os.path.join(DIR, "key.pem"))
server.socket = ctx.wrap_socket(server.socket, server_side=True)
info["port"] = server.server_address[1]
tmp = os.path.join(DIR, "info.json.tmp")
with open(tmp, "w") as f:
    json.dump(info, f)
os.rename(tmp, os.path.join(DIR, "info.json"))
server.serve_forever()
