"""The tunnel service's stand-in role and its relay (loaded by standin-server.py).

  GET  /oauth/authorize   the test browser's approval at once: client_id "zenk", response_type
                          "code", S256, a state of 20 letters and digits and a redirect_uri
                          are required (else 400); 302 to redirect_uri with a code and the
                          state (the challenge and redirect_uri kept with the code)
  GET  .../integrations/lantaro
                          the product web site's page (under any prefix): 302 to zenk://oauth?code=...&state=...,
                          and a page that links there
  POST /oauth/token       HTTP Basic "zenk:" (else 401 invalid_client); form grant_type
                          authorization_code, code, the same redirect_uri, code_verifier ->
                          {"access_token", "user": {"name", "email"}, "team": {"name"}}
  GET  /api/me        Bearer token -> {"plan", "latency", "servers", "custom_domains", "user", "team"}
  POST /api/tunnels   {"host", "server"} -> {"id", "relay": "127.0.0.1:<tunnel port>",
                                             "public_url": "http://<id>.share.test:<public port>"}

The relay listens on two loopback ports, started with the first tunnel: the client
connects to the tunnel port, sends one line {"token", "tunnel"} and then answers the
newline-delimited JSON frames {id, method, path, headers, body (base64)} with
{id, status, headers, body}. The public port is plain HTTP and routes by Host
"<tunnel id>.share.test": a request over 10 MiB gets 413, hop-by-hop headers are dropped
both ways.

State keys ("lantaro"): "tokens" (accepted tokens; default ["standin-lantaro-token"]),
"plan" (default "pro"), "servers", "custom_domains".
"""
import base64
import hashlib
import json
import urllib.parse
import secrets
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_BODY = 10 * 1024 * 1024
HOP_BY_HOP = {"connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailer",
              "transfer-encoding", "upgrade", "proxy-connection", "content-length", "host"}
_lock = threading.Lock()
_relay = {}          # "tunnel_port", "public_port"
_tunnels = {}        # id -> {"token", "conn", "pending": {frame id -> (event, answer)}}
_issued = set()      # tokens handed out by the sign-in stand-in
_codes = {}          # code -> PKCE challenge


def accept_token(token):
    with _lock:
        _issued.add(token)


def _tokens(state):
    return set(state.get("lantaro", {}).get("tokens", ["standin-lantaro-token"])) | _issued


def _json(handler, status, obj):
    handler.send_body(status, json.dumps(obj).encode(), "application/json")


class _Tunnel:
    def __init__(self, conn):
        self.conn = conn
        self.file = conn.makefile("rb")
        self.pending = {}
        self.next_id = 0
        self.write_lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            for line in self.file:
                try:
                    answer = json.loads(line)
                except ValueError:
                    continue
                waiter = self.pending.get(answer.get("id"))
                if waiter:
                    waiter[1].append(answer)
                    waiter[0].set()
        except OSError:
            pass
        for event, _ in list(self.pending.values()):
            event.set()

    def ask(self, frame, timeout=60):
        with self.write_lock:
            self.next_id += 1
            frame["id"] = self.next_id
            event, answers = threading.Event(), []
            self.pending[frame["id"]] = (event, answers)
            self.conn.sendall((json.dumps(frame) + "\n").encode())
        event.wait(timeout)
        self.pending.pop(frame["id"], None)
        return answers[0] if answers else None


def _serve_tunnels(server_socket, state_of):
    while True:
        conn, _ = server_socket.accept()
        try:
            hello = json.loads(conn.makefile("rb").readline() or b"{}")
        except ValueError:
            conn.close()
            continue
        with _lock:
            entry = _tunnels.get(hello.get("tunnel"))
            if not entry or entry["token"] != hello.get("token"):
                conn.close()
                continue
            # A fresh reader on the same socket: the hello line was consumed by a
            # temporary file object that read only one line.
            entry["conn"] = _Tunnel(conn)


class _Public(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _reply(self, status, body, headers=None):
        self.send_response(status)
        for name, value in (headers or {}).items():
            if name.lower() not in HOP_BY_HOP:
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def _relay(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        tunnel_id = host.split(".")[0] if host.endswith(".share.test") else ""
        with _lock:
            entry = _tunnels.get(tunnel_id)
        tunnel = entry.get("conn") if entry else None
        if not tunnel:
            return self._reply(404, b"no such share\n")
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_BODY:
            return self._reply(413, b"request too large\n")
        body = self.rfile.read(length) if length else b""
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        answer = tunnel.ask({"method": self.command, "path": self.path, "headers": headers,
                             "body": base64.b64encode(body).decode()})
        if answer is None:
            return self._reply(502, b"the tunnel did not answer\n")
        self._reply(int(answer.get("status", 502)), base64.b64decode(answer.get("body", "")), answer.get("headers"))

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = _relay


def _start_relay(handler):
    with _lock:
        if _relay:
            return
        tunnel_socket = socket.socket()
        tunnel_socket.bind(("127.0.0.1", 0))
        tunnel_socket.listen(16)
        public = ThreadingHTTPServer(("127.0.0.1", 0), _Public)
        public.daemon_threads = True
        _relay["tunnel_port"] = tunnel_socket.getsockname()[1]
        _relay["public_port"] = public.server_address[1]
    threading.Thread(target=_serve_tunnels, args=(tunnel_socket, None), daemon=True).start()
    threading.Thread(target=public.serve_forever, daemon=True).start()


def _oauth(handler, method, path, query):
    if method == "GET" and path == "/oauth/authorize":
        state = query.get("state", "")
        if (query.get("client_id") != "zenk" or query.get("response_type") != "code"
                or query.get("code_challenge_method") != "S256" or not query.get("redirect_uri")
                or len(state) != 20 or not state.isalnum() or not state.isascii()):
            _json(handler, 400, {"message": "bad request"})
            return True
        code = secrets.token_hex(12)
        with _lock:
            _codes[code] = (query.get("code_challenge", ""), query["redirect_uri"])
        location = query["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": state})
    elif method == "GET" and path.endswith("/integrations/lantaro"):
        location = "zenk://oauth?" + urllib.parse.urlencode({"code": query.get("code", ""), "state": query.get("state", "")})
    elif method == "POST" and path == "/oauth/token":
        length = int(handler.headers.get("Content-Length") or 0)
        form = dict(urllib.parse.parse_qsl(handler.rfile.read(length).decode()))
        if handler.headers.get("Authorization", "") != "Basic " + base64.b64encode(b"zenk:").decode():
            _json(handler, 401, {"error": "invalid_client"})
            return True
        with _lock:
            challenge, redirect = _codes.pop(form.get("code", ""), (None, None))
        verifier = form.get("code_verifier", "").encode()
        expected = base64.urlsafe_b64encode(hashlib.sha256(verifier).digest()).rstrip(b"=").decode()
        if (form.get("grant_type") != "authorization_code" or challenge is None or challenge != expected
                or form.get("redirect_uri") != redirect):
            _json(handler, 400, {"error": "invalid_grant"})
            return True
        token = "lantaro-" + secrets.token_hex(8)
        accept_token(token)
        _json(handler, 200, {"access_token": token, "token_type": "Bearer",
                             "user": {"name": "Stand-in User", "email": "user@example.test"},
                             "team": {"name": "Stand-in Team"}})
        return True
    else:
        return False
    body = ('<!DOCTYPE html><a href="%s">Continue in Zenk</a>' % location).encode()
    handler.send_response(302)
    handler.send_header("Location", location)
    handler.send_header("Content-Type", "text/html")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)
    return True


def handle(handler, method, state):
    path, _, raw_query = handler.path.partition("?")
    if path.startswith("/oauth/") or path.endswith("/integrations/lantaro"):
        return _oauth(handler, method, path, dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True)))
    if path not in ("/api/me", "/api/tunnels"):
        return False
    auth = handler.headers.get("Authorization", "")
    token = auth[7:] if auth.startswith("Bearer ") else ""
    if not token or token not in _tokens(state):
        _json(handler, 401, {"message": "unauthenticated"})
        return True
    conf = state.get("lantaro", {})
    if method == "GET" and path == "/api/me":
        _json(handler, 200, {
            "plan": conf.get("plan", "pro"), "latency": "12ms",
            "servers": conf.get("servers", {"free": {"available": True, "key": "free", "region": "eu", "plan": "free"},
                                            "eu-pro": {"available": True, "key": "eu-pro", "region": "eu", "plan": "pro"}}),
            "custom_domains": conf.get("custom_domains", [{"name": "shop.example", "server": "eu-pro"}]),
            "user": {"name": "Stand-in User", "email": "user@example.test"}, "team": {"name": "Stand-in Team"}})
        return True
    if method == "POST" and path == "/api/tunnels":
        _start_relay(handler)
        tunnel_id = "s" + secrets.token_hex(4)
        with _lock:
            _tunnels[tunnel_id] = {"token": token, "conn": None}
        _json(handler, 201, {"id": tunnel_id, "relay": "127.0.0.1:%d" % _relay["tunnel_port"],
                             "public_url": "http://%s.share.test:%d" % (tunnel_id, _relay["public_port"])})
        return True
    handler.not_found()
    return True
