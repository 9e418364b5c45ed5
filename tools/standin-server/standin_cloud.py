"""The cloud service's stand-in role (loaded by standin-server.py).

  POST /api/cli/auth-sessions            {"port": N, "state": S} -> {"redirect_url": <base>/cli/authorize/<sid>}
  GET  /cli/authorize/<sid>              the "browser" step: approves at once and redirects to
                                         http://127.0.0.1:<port>/callback?exchange_code=<code>&state=<S>
  POST /api/cli/auth-sessions/exchange   {"exchange_code"} -> {"tokens": [{organization_name, token}]}
                                         (422 for an unknown or used code)
  GET  /api/applications?include=environments   JSON:API list of the token's applications
  GET  /api/regions
  POST /api/applications                 {"name", "region", "repository"} -> the new application
  POST /api/applications/<id>/deployments -> {"id", "attributes": {"upload_url"}}
  PUT  /api/uploads/<deployment>         the archive (stored as uploads/<deployment>.tar beside
                                         the state file, or in the working folder)
  GET  /api/deployments/<id>             pending -> build_running -> build_succeeded ->
                                         deployment_running -> deployment_succeeded, one step a poll

State keys ("cloud"): "organizations" ([{"name", "token"}]; default one organisation),
"redirect_url" (answered instead of the authorize page's address),
"applications" (pre-existing JSON:API applications), "failBuild" (a failure reason),
"holdAt" (a deployment status that deployments stay in, such as "pending").
Every bearer token must be one the exchange handed out or the state lists.
"""
import json
import os
import re
import secrets
import threading
import urllib.parse

_lock = threading.Lock()
_sessions = {}      # sid -> (port, state)
_codes = {}         # code -> True while unused
_tokens = set()
_apps = []          # created applications
_deployments = {}   # id -> {"app", "step", "uploaded"}
STEPS = ["pending", "build_running", "build_succeeded", "deployment_running", "deployment_succeeded"]


def _json(handler, status, obj):
    handler.send_body(status, json.dumps(obj).encode(), "application/json")


def _body(handler):
    length = int(handler.headers.get("Content-Length") or 0)
    return handler.rfile.read(length) if length else b""


def _base(handler):
    return "http://%s" % handler.headers.get("Host", "127.0.0.1:%d" % handler.server.server_address[1])


def _organizations(state):
    return state.get("cloud", {}).get("organizations", [{"name": "Stand-in Org", "token": "standin-cloud-token"}])


def _authorized(handler, state):
    auth = handler.headers.get("Authorization", "")
    token = auth[7:] if auth.startswith("Bearer ") else ""
    listed = {o.get("token") for o in _organizations(state)}
    return token and (token in _tokens or token in listed)


def _upload_dir(handler):
    base = handler.server.state_file or handler.server.log_file
    folder = os.path.join(os.path.dirname(os.path.abspath(base)) if base else os.getcwd(), "uploads")
    os.makedirs(folder, exist_ok=True)
    return folder


def handle(handler, method, state):
    path, _, query = handler.path.partition("?")
    if method == "POST" and path == "/api/cli/auth-sessions":
        body = json.loads(_body(handler) or b"{}")
        port = body.get("port")
        session_state = body.get("state")
        if not isinstance(port, int) or not isinstance(session_state, str) or not session_state:
            _json(handler, 422, {"message": "port and state required"})
            return True
        sid = secrets.token_hex(8)
        with _lock:
            _sessions[sid] = (port, session_state)
        redirect = state.get("cloud", {}).get("redirect_url") or "%s/cli/authorize/%s" % (_base(handler), sid)
        _json(handler, 201, {"redirect_url": redirect})
        return True
    m = re.fullmatch(r"/cli/authorize/([0-9a-f]+)", path)
    if method == "GET" and m:
        with _lock:
            session = _sessions.pop(m.group(1), None)
            code = secrets.token_hex(12)
            if session is not None:
                _codes[code] = True
        if session is None:
            handler.not_found()
            return True
        port, session_state = session
        handler.send_response(302)
        handler.send_header("Location", "http://127.0.0.1:%d/callback?%s" % (
            port, urllib.parse.urlencode({"exchange_code": code, "state": session_state})))
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return True
    if method == "POST" and path == "/api/cli/auth-sessions/exchange":
        code = json.loads(_body(handler) or b"{}").get("exchange_code")
        with _lock:
            ok = _codes.pop(code, None) if isinstance(code, str) else None
        if not ok:
            _json(handler, 422, {"message": "invalid code"})
            return True
        orgs = _organizations(state)
        with _lock:
            _tokens.update(o["token"] for o in orgs if o.get("token"))
        _json(handler, 200, {"tokens": [{"organization_name": o.get("name", ""), "token": o.get("token", "")}
                                        for o in orgs]})
        return True

    if not path.startswith("/api/"):
        return False
    if path in ("/api/applications", "/api/regions") or path.startswith(("/api/applications/", "/api/uploads/",
                                                                         "/api/deployments/")):
        if not _authorized(handler, state):
            _json(handler, 401, {"message": "unauthenticated"})
            return True
    else:
        return False

    if method == "GET" and path == "/api/applications":
        with _lock:
            apps = list(state.get("cloud", {}).get("applications", [])) + [a["resource"] for a in _apps]
            included = [a["environment"] for a in _apps]
        _json(handler, 200, {"data": apps, "included": included})
        return True
    if method == "GET" and path == "/api/regions":
        _json(handler, 200, {"data": [{"id": "eu-1", "attributes": {"name": "Europe"}},
                                      {"id": "us-1", "attributes": {"name": "United States"}}]})
        return True
    if method == "POST" and path == "/api/applications":
        body = json.loads(_body(handler) or b"{}")
        with _lock:
            n = len(_apps) + 1
            env = {"type": "environments", "id": "env-%d" % n,
                   "attributes": {"vanity_domain": "%s.cloud.test" % re.sub(r"[^a-z0-9-]", "-", str(body.get("name", "app")).lower())}}
            resource = {"type": "applications", "id": "app-%d" % n,
                        "attributes": {"name": body.get("name"), "region": body.get("region"),
                                       "repository": {"full_name": body.get("repository")}},
                        "relationships": {"defaultEnvironment": {"data": {"type": "environments", "id": env["id"]}},
                                          "environments": {"data": [{"type": "environments", "id": env["id"]}]}}}
            _apps.append({"resource": resource, "environment": env})
        _json(handler, 201, {"data": resource})
        return True
    m = re.fullmatch(r"/api/applications/([^/]+)/deployments", path)
    if method == "POST" and m:
        with _lock:
            did = "dep-%d" % (len(_deployments) + 1)
            _deployments[did] = {"app": m.group(1), "step": 0, "uploaded": False}
        _json(handler, 201, {"data": {"id": did, "attributes": {"upload_url": "%s/api/uploads/%s" % (_base(handler), did)}}})
        return True
    m = re.fullmatch(r"/api/uploads/([^/]+)", path)
    if method == "PUT" and m and m.group(1) in _deployments:
        data = _body(handler)
        with open(os.path.join(_upload_dir(handler), m.group(1) + ".tar"), "wb") as f:
            f.write(data)
        with _lock:
            _deployments[m.group(1)]["uploaded"] = True
        _json(handler, 200, {"size": len(data)})
        return True
    m = re.fullmatch(r"/api/deployments/([^/]+)", path)
    if method == "GET" and m and m.group(1) in _deployments:
        with _lock:
            d = _deployments[m.group(1)]
            step = d["step"]
            held = state.get("cloud", {}).get("holdAt")
            if d["uploaded"] and step < len(STEPS) - 1 and STEPS[step] != held:
                d["step"] += 1
            url = ""
            for a in _apps:
                if a["resource"]["id"] == d["app"]:
                    url = "https://" + a["environment"]["attributes"]["vanity_domain"]
        attributes = {"status": STEPS[step], "url": url}
        fail = state.get("cloud", {}).get("failBuild")
        if fail and step >= 2:
            attributes = {"status": "failed", "failure_reason": fail}
        _json(handler, 200, {"data": {"id": m.group(1), "attributes": attributes}})
        return True
    handler.not_found()
    return True
