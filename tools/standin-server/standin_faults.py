"""The network's bad days, for every role of the loopback stand-in.

State, under the key "faults": a map from "METHOD /path" (or "/path" for any method; the
path without its query) to a list of faults, served one per request, the last one
repeated (a list that changes starts again at its first fault; extra members such as a
test's row name only tell two lists apart). A key ending in "*" names every path that
begins with the rest of it:

  {"kind": "429", "retryAfter": 2}   429 Too Many Requests, with Retry-After when given
  {"kind": "stall", "seconds": 5}    reads the request, answers nothing for that long, closes;
                                     a client that hangs up first is logged as
                                     "hung up METHOD /path?query"
  {"kind": "delay", "seconds": 1}    waits that long, then the role answers as usual
  {"kind": "truncate"}               200 announcing a longer body than it sends, then closes
  {"kind": "pass"}                   the role answers as usual

A request that meets a fault is logged as "METHOD /path?query" like the roles log theirs.

Two more ports, opened at start and announced on the "ready" line:
  refused=<port>  bound but never listening: every connection is refused
  tls=<port>      a TLS server with a self-signed certificate no client trusts
"""
import json
import os
import select
import socket
import ssl
import subprocess
import tempfile
import threading
import time

_lock = threading.Lock()
_served = {}
_keep = []   # the refused port's socket, held so no one else takes the port


def _pick(key, faults):
    if not isinstance(faults, list):
        return faults
    # A list that differs from the one served before starts again at its first fault.
    text = json.dumps(faults, sort_keys=True)
    with _lock:
        before, n = _served.get(key, (None, 0))
        n = n if before == text else 0
        _served[key] = (text, n + 1)
    return faults[min(n, len(faults) - 1)] if faults else {"kind": "pass"}


def handle(handler, method, state):
    """Serves a fault when the state names one for the request; True when it did."""
    faults = state.get("faults")
    if not faults:
        return False
    path = handler.path.split("?", 1)[0]
    for key in ("%s %s" % (method, path), path):
        if key in faults:
            fault = _pick(key, faults[key])
            break
    else:
        # A key ending in "*" names every path that begins with the rest of it (ids the
        # role hands out, such as a new deployment's).
        named = "%s %s" % (method, path)
        for key in faults:
            if key.endswith("*") and (named.startswith(key[:-1]) or path.startswith(key[:-1])):
                fault = _pick(key, faults[key])
                break
        else:
            return False
    kind = str(fault.get("kind", "pass"))
    if kind == "pass":
        return False
    if kind == "delay":
        time.sleep(float(fault.get("seconds", 1)))
        return False
    handler.server.log_request_path("%s %s" % (method, handler.path))
    length = int(handler.headers.get("Content-Length") or 0)
    if length:
        handler.rfile.read(length)
    handler.close_connection = True
    if kind == "429":
        body = b'{"message": "Too Many Attempts."}'
        handler.send_response(429)
        if "retryAfter" in fault:
            handler.send_header("Retry-After", str(fault["retryAfter"]))
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
    elif kind == "stall":
        _hold(handler, method, float(fault.get("seconds", 5)))
    elif kind == "truncate":
        body = b'{"data": {"id": 1, "attributes": {"name": "cut'
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body) + 4096))
        handler.end_headers()
        handler.wfile.write(body)
        handler.wfile.flush()
    else:
        handler.send_response(500)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    return True


def _hold(handler, method, seconds):
    """Answers nothing for `seconds`, watching for the client to hang up (a request it
    cancelled or gave up on), which is logged."""
    connection = handler.connection
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        readable, _, _ = select.select([connection], [], [], min(0.05, max(0.0, until - time.monotonic())))
        if not readable:
            continue
        try:
            closed = connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            closed = True
        if closed:
            handler.server.log_request_path("hung up %s %s" % (method, handler.path))
            return
        time.sleep(0.05)  # more bytes from a client still there: keep holding


def _tls_context():
    folder = tempfile.mkdtemp(prefix="standin-tls-")
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def _tls_server(listener, context):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=_tls_answer, args=(context, conn), daemon=True).start()


def _tls_answer(context, conn):
    try:
        with context.wrap_socket(conn, server_side=True) as tls:
            tls.settimeout(10)
            tls.recv(65536)
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
    except (OSError, ssl.SSLError):
        pass  # the client refused the certificate, as it should
    finally:
        conn.close()


def open_ports():
    """The refused port and the TLS port, for the "ready" line."""
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    _keep.append(refused)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=_tls_server, args=(listener, _tls_context()), daemon=True).start()
    return refused.getsockname()[1], listener.getsockname()[1]
