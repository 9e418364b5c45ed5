"""The Brennock role of the loopback stand-in: an OAuth server and a JSON API.

State, under the key "brennock" of the stand-in's state file:

  {"accounts": {"<access token>": {"routes": {...}}},    # tokens the API accepts
   "routes":   {"GET /api/orgs/acme/servers/12": <answer>, ...},   # for every account
   "refresh":  {"<refresh token>": {"access_token": ..., "refresh_token": ..., "expires_in": 3600}},
   "issue":    {"access_token": ..., "refresh_token": ..., "expires_in": 3600},  # code grant
   "clientId": "1",
   "rotate": true,          # a refresh token works once; using it again gets invalid_grant
   "refreshDelay": 0.5}     # seconds the refresh grant takes (so two clients overlap)

An answer is {"status": 200, "json": <value>} or {"status": 204, "raw": "<text>"}; a list of
answers is served one per request, the last one repeated. "{base}" in any text becomes
the server's own address, so "links.next" can be a full URL. An account's own routes win
over the shared ones. A token not in "accounts" gets 401.

OAuth: GET /oauth/authorize approves at once and redirects to redirect_uri with a code
and the state, keeping the S256 challenge; POST /oauth/token takes the authorization_code
grant (HTTP Basic "<clientId>:", the verifier must match the challenge) and the
refresh_token grant. Every request is logged as "METHOD /path?query" and, when it carries
one, the bearer token or the Basic credential after a tab.
"""
import base64
import hashlib
import json
import secrets
import threading
import time
from urllib.parse import parse_qs, urlencode, urlsplit

_lock = threading.Lock()
_counters = {}
_codes = {}
_spent = set()   # refresh tokens used once, when the state rotates them


def _substitute(value, base):
    if isinstance(value, str):
        return value.replace("{base}", base)
    if isinstance(value, list):
        return [_substitute(v, base) for v in value]
    if isinstance(value, dict):
        return {k: _substitute(v, base) for k, v in value.items()}
    return value


def _answer(handler, answer, base):
    status = int(answer.get("status", 200))
    if "raw" in answer:
        body = _substitute(answer["raw"], base).encode()
    elif "json" in answer:
        body = json.dumps(_substitute(answer["json"], base)).encode()
    else:
        body = b""
    handler.send_response(status)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    if body:
        handler.wfile.write(body)


def _pick(key, answers):
    if not isinstance(answers, list):
        return answers
    with _lock:
        n = _counters.get(key, 0)
        _counters[key] = n + 1
    return answers[min(n, len(answers) - 1)]


def _form(handler):
    length = int(handler.headers.get("Content-Length") or 0)
    raw = handler.rfile.read(length).decode() if length else ""
    return {k: v[0] for k, v in parse_qs(raw, keep_blank_values=True).items()}, raw


def _token_endpoint(handler, config, base):
    form, _ = _form(handler)
    client = config.get("clientId", "1")
    expected = "Basic " + base64.b64encode((client + ":").encode()).decode()
    if handler.headers.get("Authorization", "") != expected:
        return _answer(handler, {"status": 401, "json": {"error": "invalid_client"}}, base)
    grant = form.get("grant_type")
    if grant == "authorization_code":
        with _lock:
            challenge = _codes.pop(form.get("code", ""), None)
        verifier = form.get("code_verifier", "")
        digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
        if challenge is None or digest != challenge:
            return _answer(handler, {"status": 400, "json": {"error": "invalid_grant"}}, base)
        issued = config.get("issue", {"access_token": "access-new", "refresh_token": "refresh-new",
                                      "expires_in": 3600})
        return _answer(handler, {"status": 200, "json": issued}, base)
    if grant == "refresh_token":
        offered = form.get("refresh_token", "")
        time.sleep(float(config.get("refreshDelay", 0)))
        renewed = config.get("refresh", {}).get(offered)
        if renewed is not None and config.get("rotate"):
            with _lock:
                if offered in _spent:
                    renewed = None
                _spent.add(offered)
        if renewed is None:
            return _answer(handler, {"status": 400, "json": {"error": "invalid_grant"}}, base)
        return _answer(handler, {"status": 200, "json": renewed}, base)
    return _answer(handler, {"status": 400, "json": {"error": "unsupported_grant_type"}}, base)


# Every request this role answers is logged here, with its method and credentials.
LOGS_ITSELF = True


def handle(handler, method, state):
    """Serves the request when it belongs to this role; True when it did."""
    split = urlsplit(handler.path)
    path = split.path
    if not (path.startswith("/api/") or path.startswith("/oauth/")):
        return False
    if "brennock" not in state:
        return False
    config = state["brennock"]
    base = "http://%s" % handler.headers.get("Host", "127.0.0.1:%d" % handler.server.server_address[1])
    auth = handler.headers.get("Authorization", "")
    handler.server.log_request_path("%s %s%s" % (handler.command, handler.path, ("\t" + auth) if auth else ""))

    if path == "/oauth/authorize" and handler.command == "GET":
        query = {k: v[0] for k, v in parse_qs(split.query).items()}
        code = secrets.token_hex(8)
        with _lock:
            _codes[code] = query.get("code_challenge", "")
        target = query.get("redirect_uri", "") + "?" + urlencode({"code": code, "state": query.get("state", "")})
        handler.send_response(302)
        handler.send_header("Location", target)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return True
    if path == "/oauth/token" and handler.command == "POST":
        _token_endpoint(handler, config, base)
        return True

    token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
    accounts = config.get("accounts", {})
    if token not in accounts:
        _answer(handler, {"status": 401, "json": {"message": "Unauthenticated."}}, base)
        return True
    if handler.command in ("POST", "PUT", "PATCH"):
        _form(handler)  # the body is not used; read it so the connection stays in step
    key = "%s %s" % (handler.command, handler.path)
    own = accounts[token].get("routes", {}) if isinstance(accounts[token], dict) else {}
    for routes, scope in ((own, token), (config.get("routes", {}), "*")):
        for candidate in (key, "%s %s" % (handler.command, path)):
            if candidate in routes:
                _answer(handler, _pick(scope + " " + candidate, routes[candidate]), base)
                return True
    _answer(handler, {"status": 404, "json": {"message": "Not found."}}, base)
    return True
