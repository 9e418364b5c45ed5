"""The tool update role of the stand-in: the update endpoint and the downloads of the
application's tools (the sidecar, the agent engine).

  GET /api/resource-update/<name>/<internal>/   the newest release of <name>
  GET /resources/tools/<name>-<version>.zip     its archive: <resource> at the top

State, under "tools" keyed by the remote name ("zenk-devtools-helper-linux-x86_64"):
  {"version": "0.29.0", "internalVersion": 35, "resource": "zenk-devtools-helper",
   "source": "/path/of/the/binary/to/ship", "signingKey": "/path/of/ed25519.pem",
   "sourceDir": "/folder/whose/content/is/the/archive" (instead of "source"),
   "checksum": true, "badChecksum": false, "badSignature": false, "status": 200}
The signature is an Ed25519 signature of the archive's SHA-256 digest, base64 encoded.
A name missing from the state answers 404.
"""
import base64
import hashlib
import io
import os
import re
import subprocess
import tempfile
import zipfile

import json


def _archive(entry):
    data = io.BytesIO()
    if entry.get("sourceDir"):
        # A bundle of files (the page widget): the folder's content at the top.
        root = entry["sourceDir"]
        with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
            for folder, _, files in sorted(os.walk(root)):
                for name in sorted(files):
                    path = os.path.join(folder, name)
                    archive.write(path, os.path.relpath(path, root))
        return data.getvalue()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        with open(entry["source"], "rb") as source:
            info = zipfile.ZipInfo(entry.get("resource", "tool"))
            info.external_attr = 0o755 << 16
            archive.writestr(info, source.read())
    return data.getvalue()


def _signature(entry, body):
    digest = hashlib.sha256(body).digest()
    if entry.get("badSignature"):
        digest = hashlib.sha256(body + b"tampered").digest()
    with tempfile.NamedTemporaryFile() as message:
        message.write(digest)
        message.flush()
        out = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", entry["signingKey"], "-in", message.name],
                             capture_output=True, check=True)
    return base64.b64encode(out.stdout).decode()


def _send(handler, status, body, content_type):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def handle(handler, method, state):
    path = handler.path.split("?", 1)[0]
    tools = state.get("tools", {})
    m = re.fullmatch(r"/api/resource-update/([A-Za-z0-9_.-]+)/(-?\d+)/", path)
    if m and m.group(1) != "torvane":
        entry = tools.get(m.group(1))
        if entry is None:
            _send(handler, 404, b"{}", "application/json")
            return True
        status = int(entry.get("status", 200))
        if status != 200:
            _send(handler, status, b"{}", "application/json")
            return True
        base = "http://%s" % handler.headers.get("Host", "127.0.0.1")
        latest = int(entry.get("internalVersion", 1))
        answer = {"updateAvailable": int(m.group(2)) < latest, "version": entry["version"],
                  "internalVersion": latest,
                  "downloadUrl": "%s/resources/tools/%s-%s.zip" % (base, m.group(1), entry["version"])}
        body = _archive(entry)
        if entry.get("checksum", True):
            answer["checksum"] = "sha256:" + hashlib.sha256(body + (b"x" if entry.get("badChecksum") else b"")).hexdigest()
        if entry.get("signingKey"):
            answer["signature"] = _signature(entry, body)
        _send(handler, 200, json.dumps(answer).encode(), "application/json")
        return True
    m = re.fullmatch(r"/resources/tools/([A-Za-z0-9_.-]+)-([0-9][A-Za-z0-9_.]*)\.zip", path)
    if m:
        entry = tools.get(m.group(1))
        if entry is None or entry["version"] != m.group(2):
            _send(handler, 404, b"not found\n", "text/plain")
            return True
        _send(handler, 200, _archive(entry), "application/zip")
        return True
    return False
