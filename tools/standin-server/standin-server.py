#!/usr/bin/env python3
"""Loopback stand-in for the hosts Zenk downloads runtimes from.

One small HTTP server plays four roles so tests never leave the machine:
  * the PHP update API      GET /api/php-update/<V>/<arch>/<build>/
  * the PHP download host   GET /<V>/php<MM>-<arch>, GET /<V>/php<MM>-fpm-<arch>
  * the framework installer GET /api/resource-update/torvane/<build>/, GET /resources/torvane
                            (the shipped resources/bin/torvane, announcing the state's version)
  * a Composer repository   GET /composer/packages.json, /composer/dists/<vendor>/<name>/1.0.0.zip
                            (tests/fixtures/composer-repo; each zip built from its template)
  * a Node.js mirror        GET /node/index.tab, /node/<v>/SHASUMS256.txt,
                            GET /node/<v>/node-<v>-linux-<nodearch>.tar.gz
  * Zenk's update feed      GET /api/app-update (logged with its query)
  * the services catalogue  GET /api/services/<arch>, GET /services/<type>-<version>.zip
  * the cloud service       sign-in sessions, applications, uploads (standin_cloud.py)
  * the tunnel service      account, tunnels and the relay's two ports (standin_tunnel.py)
  * the tool updates        GET /api/resource-update/<tool>-linux-<m>/<n>/, GET /resources/tools/...
                            (standin_tools.py)
  * the network's failures  429, stalls, cut bodies, a refused and a TLS port (standin_faults.py)

The PHP "builds" are wrappers around Debian's /usr/bin/php8.2 and /usr/sbin/php-fpm8.2;
the Node tarball holds a bin/node wrapper around the machine's node. Behaviour is read
from an optional JSON state file on every request, so a test can change answers while
the server runs:

  {"php": {"8.2": {"version": "8.2.29", "internalVersion": 5, "missing": ["fpm"],
                   "checksums": true, "badChecksum": false, "rawAnswer": "<text>"}},
   "torvane": {"version": "5.14.1", "internalVersion": "7", "status": 200},
   "node": {"versions": [{"version": "v20.20.2", "lts": "Iron"}],
            "badTopFolder": false, "escapeLink": false},
   "app": {"version": "1.7.0", "url": "https://...", "rawAnswer": "<text>"},
   "services": [{"type": "redis", "label": "Redis", "version": "7.0", "default_port": "6379",
                 "categories": ["cache"], "binaries": {"bin/redis-server": "/usr/bin/redis-server"}}],
   "status": {"/some/path": 500},
   "faults": {"GET /api/me": [{"kind": "429", "retryAfter": 1}, {"kind": "pass"}]}}

Faults (429, a stalled answer, a body cut short) and the refused and TLS ports are
described in standin_faults.py.

Usage: standin-server.py PORT [--state FILE] [--log FILE]
Prints "ready <port> refused=<port> tls=<port>" on stdout once it listens on 127.0.0.1. Every request path is
appended to the log file (one line each) when one is given.
"""
import argparse
import gzip
import hashlib
import io
import json
import os
import platform
import re
import subprocess
import sys
import tarfile
import threading
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Further roles live in modules beside this file; each offers handle(handler, method,
# state) -> bool and answers the requests it owns.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin_brennock  # noqa: E402
import standin_cloud  # noqa: E402
import standin_faults  # noqa: E402
import standin_plumet  # noqa: E402
import standin_tunnel  # noqa: E402
import standin_tools  # noqa: E402

# Brennock and Plumet answer only when the state names them; the tunnel role owns the
# other sign-in pages.
ROLES = [standin_cloud, standin_brennock, standin_plumet, standin_tunnel, standin_tools]


def handled_by_role(handler, method):
    state = handler.server.state()
    path = handler.path.split("?", 1)[0]
    # A fault the state names for the request comes before every role's own answer.
    if standin_faults.handle(handler, method, state):
        return True
    for role in ROLES:
        # A role that keeps its own log lines (method and credentials) is not logged twice.
        # The line is written when the role starts its answer, not after it: a client that
        # has its answer reads the log at once and must find the request there.
        handler.pending_log = None if getattr(role, "LOGS_ITSELF", False) else path
        answered = role.handle(handler, method, state)
        if answered and handler.pending_log:
            handler.server.log_request_path(handler.pending_log)
        handler.pending_log = None
        if answered:
            return True
    return False

ARCH = platform.machine() or "x86_64"
NODE_ARCH = {"x86_64": "x64", "aarch64": "arm64"}.get(ARCH, ARCH)
PHP_CLI = "/usr/bin/php8.2"
PHP_FPM = "/usr/sbin/php-fpm8.2"
NODE_BIN = "/usr/bin/node"
# The source tree: the shipped installer and the fixture Composer repository live there.
SOURCE_DIR = os.environ.get("ZENK_SOURCE_DIR") or os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))
COMPOSER_REPO = os.path.join(SOURCE_DIR, "tests", "fixtures", "composer-repo")

_lock = threading.Lock()

def local_php_version():
    try:
        out = subprocess.run([PHP_CLI, "-r", "echo PHP_VERSION;"], capture_output=True, text=True, timeout=10)
        if out.returncode == 0 and out.stdout.strip():
            return out.stdout.strip()
    except Exception:
        pass
    return "8.2.0"


def local_node_version():
    try:
        out = subprocess.run([NODE_BIN, "--version"], capture_output=True, text=True, timeout=10)
        if out.returncode == 0 and out.stdout.strip().startswith("v"):
            return out.stdout.strip()
    except Exception:
        pass
    return "v20.0.0"


DEFAULT_STATE = {
    "php": {"8.2": {"version": None, "internalVersion": 2, "checksums": True}},
    "torvane": {"version": "5.14.1", "internalVersion": "7", "checksum": True},
    "node": {"versions": [{"version": None, "lts": "Iron"}]},
}


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, state_file, log_file):
        super().__init__(("127.0.0.1", port), Handler)
        self.state_file = state_file
        self.log_file = log_file
        self.php_version = local_php_version()
        self.node_version = local_node_version()

    def state(self):
        state = json.loads(json.dumps(DEFAULT_STATE))
        if self.state_file and os.path.exists(self.state_file):
            with open(self.state_file, encoding="utf-8") as f:
                loaded = json.load(f)
            for key, value in loaded.items():
                state[key] = value
        for entry in state.get("php", {}).values():
            if entry.get("version") is None:
                entry["version"] = self.php_version
        for entry in state.get("node", {}).get("versions", []):
            if entry.get("version") is None:
                entry["version"] = self.node_version
        return state

    def log_request_path(self, path):
        if not self.log_file:
            return
        with _lock, open(self.log_file, "a", encoding="utf-8") as f:
            f.write(path + "\n")


def php_binary(kind):
    target = PHP_CLI if kind == "cli" else PHP_FPM
    return ('#!/bin/sh\n# stand-in PHP build\nexec %s "$@"\n' % target).encode()


def torvane_binary(version):
    """The shipped framework installer, announcing `version`."""
    with open(os.path.join(SOURCE_DIR, "resources", "bin", "torvane"), encoding="utf-8") as f:
        text = f.read()
    return re.sub(r"const VERSION = '[^']*';", "const VERSION = '%s';" % version, text, count=1).encode()


def composer_repo_file(path, base):
    """packages.json (with its dist addresses) or a package's zip, or None.

    A zip holds the package's composer.json (its metadata from packages.json) and the
    files of the template its extra.fixture names, "%LABEL%" replaced by the label."""
    with open(os.path.join(COMPOSER_REPO, "packages.json"), "rb") as f:
        index = f.read()
    if path == "/composer/packages.json":
        return index.replace(b"%BASE%", base.encode()), "application/json"
    m = re.fullmatch(r"/composer/dists/([a-z0-9_.-]+/[a-z0-9_.-]+)/1\.0\.0\.zip", path)
    entry = m and json.loads(index)["packages"].get(m.group(1), {}).get("1.0.0")
    if not entry:
        return None
    fixture = entry.get("extra", {}).get("fixture", {})
    folder = os.path.join(COMPOSER_REPO, "templates", fixture.get("template", ""))
    if not fixture.get("template") or not os.path.isdir(folder):
        return None
    manifest = {k: v for k, v in entry.items() if k not in ("version", "dist")}
    buf = io.BytesIO()
    stamp = (2026, 1, 1, 0, 0, 0)
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("composer.json", date_time=stamp)
        info.external_attr = 0o644 << 16
        z.writestr(info, json.dumps(manifest, indent=4) + "\n")
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(root, name)
                info = zipfile.ZipInfo(os.path.relpath(full, folder), date_time=stamp)
                info.external_attr = 0o644 << 16
                with open(full, "rb") as f:
                    data = f.read().replace(b"%LABEL%", fixture.get("label", "").encode())
                z.writestr(info, data)
    return buf.getvalue(), "application/zip"


def node_tarball(version, state):
    node = state.get("node", {})
    top = "node-%s-linux-%s" % (version, NODE_ARCH)
    if node.get("badTopFolder"):
        top = "node-%s-somewhere-else" % version
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
        def add_dir(name):
            info = tarfile.TarInfo(name)
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            tar.addfile(info)

        def add_file(name, data, mode=0o755):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            tar.addfile(info, io.BytesIO(data))

        add_dir(top)
        add_dir(top + "/bin")
        add_file(top + "/bin/node", ('#!/bin/sh\n# stand-in Node %s\n'
                                     'if [ "$1" = "--version" ] || [ "$1" = "-v" ]; then echo "%s"; exit 0; fi\n'
                                     'exec %s "$@"\n' % (version, version, NODE_BIN)).encode())
        add_file(top + "/README.md", b"stand-in Node.js build\n", 0o644)
        if node.get("escapeLink"):
            link = tarfile.TarInfo(top + "/lib")
            link.type = tarfile.SYMTYPE
            link.linkname = node.get("escapeTarget", "/tmp")
            tar.addfile(link)
            add_file(top + "/lib/escaped-file", b"written through a link\n", 0o644)
    # A fixed gzip time keeps the bytes, and so the published checksum, stable.
    return gzip.compress(buf.getvalue(), mtime=0)


# The catalogue served when the state names none: Redis, its ZIP holding wrappers around
# the machine's own server and client.
DEFAULT_SERVICES = [{"type": "redis", "label": "Redis", "version": "7.0", "default_port": "6379",
                     "categories": ["cache"],
                     "binaries": {"bin/redis-server": "/usr/bin/redis-server", "bin/redis-cli": "/usr/bin/redis-cli"}}]


def service_zip(entry):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, target in sorted(entry.get("binaries", {}).items()):
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o755 << 16
            archive.writestr(info, '#!/bin/sh\nexec %s "$@"\n' % target)
    return buffer.getvalue()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Handler(BaseHTTPRequestHandler):
    server_version = "ZenkStandin/1.0"

    pending_log = None

    def log_message(self, fmt, *args):  # quiet: tests read the request log instead
        pass

    def send_response(self, code, message=None):
        if self.pending_log:
            self.server.log_request_path(self.pending_log)
            self.pending_log = None
        super().send_response(code, message)

    def send_body(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, obj):
        self.send_body(200, json.dumps(obj).encode(), "application/json")

    def not_found(self):
        self.send_body(404, b"not found\n", "text/plain")

    def do_HEAD(self):
        self.do_GET()

    def do_POST(self):
        if not handled_by_role(self, self.command):
            self.server.log_request_path(self.path.split("?", 1)[0])
            self.not_found()

    do_DELETE = do_PUT = do_PATCH = do_POST

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if handled_by_role(self, self.command):
            return
        self.server.log_request_path(path)
        state = self.server.state()
        forced = state.get("status", {}).get(path)
        if forced:
            return self.send_body(int(forced), b"forced status\n", "text/plain")

        if path == "/api/app-update":
            self.server.log_request_path(self.path)
            app = state.get("app", {})
            if "rawAnswer" in app:
                return self.send_body(200, app["rawAnswer"].encode(), "application/json")
            return self.send_json({"version": app.get("version", "1.0.0"), "url": app.get("url", "")})

        m = re.fullmatch(r"/api/php-update/(\d+\.\d+)/([^/]+)/(-?\d+)/", path)
        if m:
            version, arch, build = m.group(1), m.group(2), int(m.group(3))
            entry = state.get("php", {}).get(version)
            if entry is None or arch != ARCH:
                return self.not_found()
            if "rawAnswer" in entry:
                return self.send_body(200, entry["rawAnswer"].encode(), "application/json")
            latest = int(entry.get("internalVersion", 1))
            answer = {"updateAvailable": build < latest, "version": entry["version"], "internalVersion": latest}
            if entry.get("checksums", True):
                cli, fpm = php_binary("cli"), php_binary("fpm")
                if entry.get("badChecksum"):
                    fpm = fpm + b"tampered"
                answer["sha256"] = {"cli": sha256(cli), "fpm": sha256(fpm)}
            return self.send_json(answer)

        m = re.fullmatch(r"/(\d+\.\d+)/php(\d+)(-fpm)?-([^/]+)", path)
        if m:
            version, digits, fpm, arch = m.group(1), m.group(2), m.group(3), m.group(4)
            entry = state.get("php", {}).get(version)
            kind = "fpm" if fpm else "cli"
            if (entry is None or arch != ARCH or digits != version.replace(".", "")
                    or kind in entry.get("missing", [])):
                return self.not_found()
            return self.send_body(200, php_binary(kind))

        m = re.fullmatch(r"/api/resource-update/torvane/(-?\d+)/", path)
        if m:
            t = state.get("torvane", {})
            latest = int(t.get("internalVersion", "1"))
            answer = {"updateAvailable": int(m.group(1)) < latest, "version": t.get("version", "5.14.1"),
                      "internalVersion": str(t.get("internalVersion", "1"))}
            if t.get("checksum", True):
                body = torvane_binary(answer["version"])
                answer["sha256"] = sha256(body + b"tampered" if t.get("badChecksum") else body)
            return self.send_json(answer)

        if path == "/resources/torvane":
            t = state.get("torvane", {})
            status = int(t.get("status", 200))
            if status != 200:
                return self.send_body(status, b"error\n", "text/plain")
            return self.send_body(200, torvane_binary(t.get("version", "5.14.1")))

        m = re.fullmatch(r"/api/services/([^/]+)", path)
        if m:
            if m.group(1) != ARCH:
                return self.not_found()
            base = "http://%s" % self.headers.get("Host", "127.0.0.1:%d" % self.server.server_address[1])
            answer = []
            for entry in state.get("services", DEFAULT_SERVICES):
                element = {k: v for k, v in entry.items() if k != "binaries"}
                element["download_path"] = "%s/services/%s-%s.zip" % (base, entry["type"], entry["version"])
                element["sha256"] = sha256(service_zip(entry))
                answer.append(element)
            return self.send_json(answer)

        m = re.fullmatch(r"/services/([a-z]+)-([^/]+)\.zip", path)
        if m:
            for entry in state.get("services", DEFAULT_SERVICES):
                if entry["type"] == m.group(1) and entry["version"] == m.group(2):
                    return self.send_body(200, service_zip(entry), "application/zip")
            return self.not_found()

        if path.startswith("/composer/"):
            found = composer_repo_file(path, "http://127.0.0.1:%d/composer" % self.server.server_address[1])
            return self.send_body(200, found[0], found[1]) if found else self.not_found()

        node = state.get("node", {})
        versions = node.get("versions", [])
        if path in ("/node/index.tab", "/node/index.json"):
            if path.endswith(".json"):
                return self.send_json([{"version": v["version"], "lts": v.get("lts") or False,
                                         "files": ["linux-%s" % NODE_ARCH]} for v in versions])
            lines = ["version\tdate\tfiles\tnpm\tv8\tuv\tzlib\topenssl\tmodules\tlts\tsecurity"]
            for v in versions:
                lines.append("%s\t2026-01-01\tlinux-%s\t10.9.0\t-\t-\t-\t-\t-\t%s\t-"
                             % (v["version"], NODE_ARCH, v.get("lts") or "-"))
            return self.send_body(200, ("\n".join(lines) + "\n").encode(), "text/plain")

        m = re.fullmatch(r"/node/(v[0-9.]+)/(SHASUMS256\.txt|node-v[0-9.]+-linux-[^/]+\.tar\.gz)", path)
        if m:
            version, name = m.group(1), m.group(2)
            if version not in [v["version"] for v in versions]:
                return self.not_found()
            data = node_tarball(version, state)
            tar_name = "node-%s-linux-%s.tar.gz" % (version, NODE_ARCH)
            if name == "SHASUMS256.txt":
                return self.send_body(200, ("%s  %s\n" % (sha256(data), tar_name)).encode(), "text/plain")
            if name != tar_name:
                return self.not_found()
            return self.send_body(200, data, "application/gzip")

        return self.not_found()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("port", type=int)
    parser.add_argument("--state")
    parser.add_argument("--log")
    args = parser.parse_args()
    server = Server(args.port, args.state, args.log)
    refused, tls = standin_faults.open_ports()
    print("ready %d refused=%d tls=%d" % (server.server_address[1], refused, tls), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
