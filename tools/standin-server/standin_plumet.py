"""The Plumet role of the loopback stand-in: projects, environments and their variables.

State, under the key "plumet":

  {"token": "<bearer token the API accepts>",
   "projects": {"12": {"environments": [{"id": 1, "project_id": 12, "name": "production",
                                         "vanity_domain": "...", "latest_deployment": {...}}],
                       "variables": {"production": "APP_ENV=production\\n"}}},
   "status": {"/api/projects/12/environments/production/variables": 401}}

Paths (under /api/projects/): <p>/environments, <p>/environments/<id> and
<p>/environments/<name>/variables, the name percent-encoded. A wrong token gets 401.
Every request is logged as "METHOD /raw/path" and the Authorization header after a tab.
"""
import json
import re
from urllib.parse import unquote


def _send(handler, status, obj):
    body = json.dumps(obj).encode()
    handler.send_response(status)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


# Every request this role answers is logged here, with its method and credentials.
LOGS_ITSELF = True


def handle(handler, method, state):
    raw = handler.path.split("?", 1)[0]
    if "plumet" not in state or not raw.startswith("/api/projects/"):
        return False
    config = state["plumet"]
    auth = handler.headers.get("Authorization", "")
    handler.server.log_request_path("%s %s\t%s" % (handler.command, raw, auth))
    forced = config.get("status", {}).get(raw)
    if forced:
        _send(handler, int(forced), {"message": "forced"})
        return True
    if auth != "Bearer " + config.get("token", ""):
        _send(handler, 401, {"message": "Unauthenticated."})
        return True
    m = re.fullmatch(r"/api/projects/(\d+)/environments(?:/([^/]+))?(/variables)?", raw)
    project = config.get("projects", {}).get(m.group(1)) if m else None
    if project is None:
        _send(handler, 404, {"message": "Not found."})
        return True
    environments = project.get("environments", [])
    if m.group(2) is None:
        _send(handler, 200, environments)
        return True
    segment = unquote(m.group(2))
    if m.group(3):
        variables = project.get("variables", {})
        if segment not in variables:
            _send(handler, 404, {"message": "Not found."})
        else:
            _send(handler, 200, {"variables": variables[segment]})
        return True
    for environment in environments:
        if str(environment.get("id")) == segment:
            _send(handler, 200, environment)
            return True
    _send(handler, 404, {"message": "Not found."})
    return True
