#!/usr/bin/env python3
"""A scripted stand-in for the Vardon control plane, for tests.

An HTTP/1.1 server on 127.0.0.1 (a free port unless --port is given) that answers each request
from a script of routes and records every request it receives. It makes no outgoing connection.

Routes are keyed by method and path (the query is not part of the key). A route holds a list of
responses: each request takes the first one, and the last one stays to answer every later request.
Scripting the same method and path again replaces the route. A method of "*" matches any method;
a path ending in "*" matches every path that starts with what comes before it. Exact paths win
over prefixes, longer prefixes over shorter ones, and an exact method over "*". A request that
matches no route gets 404 with a JSON error body.

A response is a JSON object with these keys, all optional:
  status       integer, default 200
  reason       reason phrase of the status line; default the standard one ("" for unknown codes)
  headers      [[name, value], ...] or {name: value}; Content-Length is added unless given
  body         text, sent as UTF-8
  bodyBase64   the body as base64 (for bytes that are not UTF-8)
  json         any JSON value, sent compactly, with Content-Type application/json unless given
  delayMs      wait this long before sending the status line
  bodyDelayMs  wait this long after the headers, before the body
  drop         true: close the connection without answering
  chunked      true: send the body with Transfer-Encoding: chunked instead of Content-Length
  repeat       integer >= 1: the body is sent this many times over (one long body)
  endless      true: send the body (1 MiB of "x" when empty) again and again, chunked, until
               the client goes away; past 64 MiB nothing more is sent, but the answer never ends
  then         [route, ...]: scripted, as if sent to /__fake/routes, each time this response is
               taken, before it is sent; a board that moves on once it was asked to (a claim,
               a review move, a merge) answers later polls from the routes its answer brings
  hold         a name: the response is held (after it was taken, before its delay) until that
               name is released with the control command "release", as a service that has not
               answered yet; a name once released holds nothing any more
  mark         a name: the time this response is given is kept under that name
  times        {path: clock, ...}: values of the json body set each time the response is sent,
               to whole Unix seconds: clock "now" is the current time, any other name the time
               kept by the response last given with that mark (the value stays as scripted while
               none was given). A board's answers carry the time of a poll ("now") and the time
               the task was claimed (the claim's answer marked "claimed").
               A path names a value inside the json body by its keys and array indexes joined
               with "." ("activeTask.claimedAt", "tasks.0.updatedAt"); each must name a value the
               body has.

A route is {"method": ..., "path": ..., "responses": [response, ...]} or the method and path
together with the keys of one response.

Control, three ways (the same commands each way):
  --stdio      one JSON command per line on standard input, one JSON reply per line on standard
               output; the server stops when standard input reaches its end (the test that
               started it has ended or died). Used by the C++ fixture FakeControlPlane.
  HTTP         requests below /__fake/ on the server's own port (never recorded):
                 POST   /__fake/routes     body: a route, or {"routes": [route, ...]}
                 DELETE /__fake/routes     forget every route and every marked time
                 GET    /__fake/requests   the recorded requests; ?count=N&timeoutMs=T waits
                                           until at least N are recorded; ?bodyText=0 leaves
                                           out "body" (bodyBase64 stays)
                 DELETE /__fake/requests   forget the recorded requests
                 POST   /__fake/release    body: {"name": N}: the responses held under N go
                 POST   /__fake/reset      forget routes, marked times, releases and requests
                 POST   /__fake/shutdown   stop the server
  --script F   a JSON file {"routes": [route, ...]} loaded at start.

Commands (stdio): {"cmd": "route", <route>}, {"cmd": "routes", "routes": [...]},
{"cmd": "requests"}, {"cmd": "waitRequests", "count": N, "timeoutMs": T}, {"cmd": "clearRequests"},
{"cmd": "clearRoutes"}, {"cmd": "release", "name": N}, {"cmd": "reset"}, {"cmd": "shutdown"}. Every reply is an object with
"ok" (and "error" when it is false); "requests" replies carry the list of recorded requests
("bodyText": false in the command leaves out each "body", for large binary bodies).

A recorded request: {"index", "method", "target" (as sent, query included), "path", "query",
"headers": [[name, value], ...] in the order received, "body" (UTF-8, invalid bytes replaced),
"bodyBase64"}.

The first line on standard output is the port number. --port-file F also writes it to F.
The server stops by itself after --max-lifetime seconds (default 600).
"""

import argparse
import base64
import copy
import http.server
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus

# Linux's option to set a send buffer beyond the system's maximum (root only).
SO_SNDBUFFORCE = getattr(socket, "SO_SNDBUFFORCE", 32)

CONTROL_PREFIX = "/__fake/"
MAX_DELAY_MS = 10 * 60 * 1000
# What an endless answer sends before it only holds the connection: four times the largest cap a
# client keeps, so that no cap can be met by its end.
ENDLESS_BYTES = 64 * 1024 * 1024


class ScriptError(Exception):
    pass


def _wire_text(text):
    return text.encode("latin-1", "replace").decode("utf-8", "replace")


def _standard_reason(status):
    try:
        return HTTPStatus(status).phrase
    except ValueError:
        return ""


def _header_pairs(value):
    if value is None:
        return []
    if isinstance(value, dict):
        pairs = list(value.items())
    elif isinstance(value, list):
        pairs = []
        for item in value:
            if not (isinstance(item, list) and len(item) == 2):
                raise ScriptError("each header must be a [name, value] pair")
            pairs.append((item[0], item[1]))
    else:
        raise ScriptError("headers must be a list of pairs or an object")
    for name, val in pairs:
        if not isinstance(name, str) or not isinstance(val, str):
            raise ScriptError("header names and values must be texts")
        if not name or any(c in name for c in "\r\n:\0 "):
            raise ScriptError("invalid header name %r" % name)
        if any(c in val for c in "\r\n\0"):
            raise ScriptError("header %r has a line break in its value" % name)
    return pairs


def _delay(spec, key):
    value = spec.get(key, 0)
    if not isinstance(value, (int, float)) or isinstance(value, bool) or value < 0:
        raise ScriptError("%s must be a non-negative number" % key)
    return min(float(value), MAX_DELAY_MS) / 1000.0


def _set_times(value, times, clocks):
    """A copy of the JSON value with each path of `times` set to the time of its clock, where
    `clocks` has one."""
    value = copy.deepcopy(value)
    for path, clock in times.items():
        node, keys = value, path.split(".")
        for depth, key in enumerate(keys):
            if isinstance(node, dict) and key in node:
                slot = key
            elif isinstance(node, list) and key.isdigit() and int(key) < len(node):
                slot = int(key)
            else:
                raise ScriptError("the json body has no value at %s" % ".".join(keys[:depth + 1]))
            if depth < len(keys) - 1:
                node = node[slot]
            elif clock in clocks:
                node[slot] = clocks[clock]
    return value


def _json_body(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def _times(spec):
    times = spec.get("times", {})
    if not isinstance(times, dict) or not all(isinstance(p, str) and p and isinstance(c, str) and c
                                              for p, c in times.items()):
        raise ScriptError("times must map paths to clock names")
    if times and "json" not in spec:
        raise ScriptError("times needs a json body")
    _set_times(spec.get("json"), times, {})  # every path names a value of the body
    return times


def normalise_response(spec):
    if not isinstance(spec, dict):
        raise ScriptError("a response must be an object")
    status = spec.get("status", 200)
    if not isinstance(status, int) or isinstance(status, bool) or not 100 <= status <= 999:
        raise ScriptError("status must be an integer from 100 to 999")
    reason = spec.get("reason")
    if reason is None:
        reason = _standard_reason(status)
    if not isinstance(reason, str) or any(c in reason for c in "\r\n\0"):
        raise ScriptError("reason must be a text without line breaks")
    headers = _header_pairs(spec.get("headers"))
    bodies = [k for k in ("body", "bodyBase64", "json") if k in spec]
    if len(bodies) > 1:
        raise ScriptError("give at most one of body, bodyBase64 and json")
    body = b""
    if "body" in spec:
        if not isinstance(spec["body"], str):
            raise ScriptError("body must be a text")
        body = spec["body"].encode("utf-8")
    elif "bodyBase64" in spec:
        try:
            body = base64.b64decode(spec["bodyBase64"], validate=True)
        except (ValueError, TypeError) as exc:
            raise ScriptError("bodyBase64 is not valid base64: %s" % exc)
    elif "json" in spec:
        body = _json_body(spec["json"])
        if not any(n.lower() == "content-type" for n, _ in headers):
            headers.append(("Content-Type", "application/json"))
    repeat = spec.get("repeat", 1)
    if not isinstance(repeat, int) or isinstance(repeat, bool) or repeat < 1:
        raise ScriptError("repeat must be an integer of at least 1")
    body = body * repeat
    endless = bool(spec.get("endless", False))
    if endless and not body:
        body = b"x" * (1 << 20)
    times = _times(spec)
    mark = spec.get("mark")
    if mark is not None and (not isinstance(mark, str) or not mark or mark == "now"):
        raise ScriptError("mark must be a name other than \"now\"")
    hold = spec.get("hold")
    if hold is not None and (not isinstance(hold, str) or not hold):
        raise ScriptError("hold must be a name")
    follow_ups = spec.get("then", [])
    if not isinstance(follow_ups, list):
        raise ScriptError("then must be a list of routes")
    return {
        "endless": endless,
        "status": status,
        "reason": reason,
        "headers": headers,
        "body": body,
        "delay": _delay(spec, "delayMs"),
        "body_delay": _delay(spec, "bodyDelayMs"),
        "drop": bool(spec.get("drop", False)),
        "chunked": bool(spec.get("chunked", False)),
        "then": [normalise_route(route) for route in follow_ups],
        "json": spec.get("json"),
        "repeat": repeat,
        "times": times,
        "mark": mark,
        "hold": hold,
    }


def normalise_route(spec):
    """A route as (method, path, [normalised response, ...])."""
    if not isinstance(spec, dict):
        raise ScriptError("a route must be an object")
    method, path = spec.get("method"), spec.get("path")
    if not isinstance(method, str) or not method:
        raise ScriptError("a route needs a method")
    if not isinstance(path, str) or not path.startswith("/"):
        raise ScriptError("a route needs a path starting with /")
    if path.startswith(CONTROL_PREFIX):
        raise ScriptError("paths below %s are reserved" % CONTROL_PREFIX)
    if "responses" in spec:
        if not isinstance(spec["responses"], list) or not spec["responses"]:
            raise ScriptError("responses must be a non-empty list")
        responses = [normalise_response(r) for r in spec["responses"]]
    else:
        rest = {k: v for k, v in spec.items() if k not in ("method", "path", "cmd")}
        responses = [normalise_response(rest)]
    return method, path, responses


class State:
    def __init__(self):
        self.cond = threading.Condition()
        self.routes = {}  # (method, path) -> list of normalised responses
        self.requests = []
        self.marks = {}  # mark -> the Unix seconds its response was last given
        self.released = set()  # the hold names released

    def add_route(self, spec):
        self.install(normalise_route(spec))

    def install(self, route):
        method, path, responses = route
        with self.cond:
            # A copy: taking a response pops it, and a follow-up may be installed again.
            self.routes[(method, path)] = list(responses)

    def take_response(self, method, path):
        """The response to give now and its body, with the times it carries; None without one."""
        with self.cond:
            best, best_score = None, None
            for (m, p), responses in self.routes.items():
                if m != method and m != "*":
                    continue
                if p.endswith("*"):
                    if not path.startswith(p[:-1]):
                        continue
                    score = (0, len(p), m != "*")
                elif p == path:
                    score = (1, len(p), m != "*")
                else:
                    continue
                if best_score is None or score > best_score:
                    best, best_score = responses, score
            if best is None:
                return None
            response = best.pop(0) if len(best) > 1 else best[0]
            for route in response["then"]:
                self.install(route)
            now = int(time.time())
            if response["mark"]:
                self.marks[response["mark"]] = now
            body = response["body"]
            if response["times"]:
                value = _set_times(response["json"], response["times"], dict(self.marks, now=now))
                body = _json_body(value) * response["repeat"]
            return response, body

    def await_release(self, name):
        """Returns once `name` has been released."""
        with self.cond:
            while name not in self.released:
                self.cond.wait()

    def record(self, entry):
        with self.cond:
            entry["index"] = len(self.requests)
            self.requests.append(entry)
            self.cond.notify_all()

    def snapshot(self, count=0, timeout=0.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ScriptError("waited %d ms for %d requests, %d arrived"
                                      % (timeout * 1000, count, len(self.requests)))
                self.cond.wait(left)
            return list(self.requests)

    def command(self, cmd):
        """Runs one control command and returns its reply object."""
        try:
            if not isinstance(cmd, dict):
                raise ScriptError("a command must be an object")
            name = cmd.get("cmd")
            if name == "route":
                self.add_route(cmd)
            elif name == "routes":
                routes = cmd.get("routes")
                if not isinstance(routes, list):
                    raise ScriptError("routes must be a list")
                for route in routes:
                    self.add_route(route)
            elif name in ("requests", "waitRequests"):
                count = cmd.get("count", 0)
                timeout_ms = cmd.get("timeoutMs", 5000)
                if not isinstance(count, int) or not isinstance(timeout_ms, (int, float)):
                    raise ScriptError("count and timeoutMs must be numbers")
                timeout = min(max(float(timeout_ms), 0.0), MAX_DELAY_MS) / 1000.0
                requests = self.snapshot(count, timeout)
                if cmd.get("bodyText", True) is False:
                    requests = [{k: v for k, v in r.items() if k != "body"} for r in requests]
                return {"ok": True, "requests": requests}
            elif name == "clearRequests":
                with self.cond:
                    self.requests = []
            elif name == "clearRoutes":
                with self.cond:
                    self.routes = {}
                    self.marks = {}
            elif name == "release":
                hold = cmd.get("name")
                if not isinstance(hold, str) or not hold:
                    raise ScriptError("release needs a name")
                with self.cond:
                    self.released.add(hold)
                    self.cond.notify_all()
            elif name == "reset":
                with self.cond:
                    self.routes = {}
                    self.requests = []
                    self.marks = {}
                    self.released = set()
            elif name == "shutdown":
                # The caller stops the server once this reply has gone out.
                return {"ok": True, "_stop": True}
            else:
                raise ScriptError("unknown command %r" % (name,))
            return {"ok": True}
        except ScriptError as exc:
            return {"ok": False, "error": str(exc)}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fake control plane: %s\n" % (fmt % args))

    def __getattr__(self, name):
        # Every method, known or invented, is served by the same code.
        if name.startswith("do_"):
            return self._serve
        raise AttributeError(name)

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks = []
            while True:
                line = self.rfile.readline(65537)
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline(65537)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _roomy_send_buffer(self):
        """A large answer is read by the client as fast as it can, never waiting for this process
        to be scheduled again (on a loaded machine each such wait took tens of milliseconds):
        where the system lets this process (as root), the send buffer holds more than any cap of
        the client's, so the kernel hands the client every byte it asks for; elsewhere the buffer
        grows as the system tunes it."""
        try:
            self.connection.setsockopt(socket.SOL_SOCKET, SO_SNDBUFFORCE, 64 * 1024 * 1024)
        except OSError:
            pass

    def _send(self, status, reason, headers, body, body_delay=0.0, chunked=False, endless=False):
        lines = ["HTTP/1.1 %d %s" % (status, reason)]
        names = {n.lower() for n, _ in headers}
        no_body = self.command == "HEAD" or status < 200 or status in (204, 304)
        lines += ["%s: %s" % (n, v) for n, v in headers]
        if endless and not no_body:
            lines.append("Transfer-Encoding: chunked")
            self.close_connection = True
            self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8"))
            self._roomy_send_buffer()
            chunk = b"%x\r\n%s\r\n" % (len(body), body)
            burst = chunk * max(1, (8 * 1024 * 1024) // len(chunk))
            sent = 0
            while sent < ENDLESS_BYTES:  # ends with the BrokenPipeError of a client that went away
                self.wfile.write(burst)
                sent += len(burst)
            # No end comes, and no more bytes either: a client that never stops reading waits
            # here, its memory bounded, until it goes away.
            self.wfile.flush()
            while self.connection.recv(65536):
                pass
            return
        if chunked and not no_body:
            lines.append("Transfer-Encoding: chunked")
            step = 65536
            body = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + step]), body[i:i + step])
                            for i in range(0, len(body), step)) + b"0\r\n\r\n"
        elif "content-length" not in names and "transfer-encoding" not in names and not no_body:
            lines.append("Content-Length: %d" % len(body))
        if any(n.lower() == "connection" and v.lower() == "close" for n, v in headers):
            self.close_connection = True
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8"))
        self.wfile.flush()
        if body_delay:
            time.sleep(body_delay)
        if not no_body:
            if len(body) > 1024 * 1024:
                self._roomy_send_buffer()
            self.wfile.write(body)
        self.wfile.flush()

    def _control(self, path, query):
        params = urllib.parse.parse_qs(query)
        route = path[len(CONTROL_PREFIX):].strip("/")
        cmd = None
        if route == "routes" and self.command == "POST":
            try:
                payload = json.loads(self._body.decode("utf-8"))
            except ValueError as exc:
                payload = None
                reply = {"ok": False, "error": "body is not JSON: %s" % exc}
            if isinstance(payload, dict) and "routes" in payload and "method" not in payload:
                cmd = {"cmd": "routes", "routes": payload["routes"]}
            elif payload is not None:
                cmd = dict(payload, cmd="route") if isinstance(payload, dict) else payload
        elif route == "routes" and self.command == "DELETE":
            cmd = {"cmd": "clearRoutes"}
        elif route == "requests" and self.command == "GET":
            try:
                cmd = {"cmd": "requests", "count": int(params.get("count", ["0"])[0]),
                       "timeoutMs": float(params.get("timeoutMs", ["5000"])[0]),
                       "bodyText": params.get("bodyText", ["1"])[0] != "0"}
            except ValueError:
                reply = {"ok": False, "error": "count and timeoutMs must be numbers"}
        elif route == "requests" and self.command == "DELETE":
            cmd = {"cmd": "clearRequests"}
        elif route == "release" and self.command == "POST":
            try:
                payload = json.loads(self._body.decode("utf-8"))
            except ValueError as exc:
                payload = None
                reply = {"ok": False, "error": "body is not JSON: %s" % exc}
            if payload is not None:
                cmd = dict(payload, cmd="release") if isinstance(payload, dict) else payload
        elif route == "reset" and self.command == "POST":
            cmd = {"cmd": "reset"}
        elif route == "shutdown" and self.command == "POST":
            cmd = {"cmd": "shutdown"}
        else:
            reply = {"ok": False, "error": "no control command %s %s" % (self.command, path)}
        if cmd is not None:
            reply = self.server.state.command(cmd)
        stop = reply.pop("_stop", False)
        body = json.dumps(reply, ensure_ascii=False).encode("utf-8")
        self._send(200 if reply["ok"] else 400, "OK" if reply["ok"] else "Bad Request",
                   [("Content-Type", "application/json")], body)
        if stop:
            self.close_connection = True
            self.server.stop_soon()

    def _serve(self):
        try:
            self._body = self._read_body()
            # The standard library reads the request line and headers as ISO-8859-1; give back
            # the bytes as they were sent, read as UTF-8.
            target = _wire_text(self.path)
            split = urllib.parse.urlsplit(target)
            path, query = split.path or "/", split.query
            if path.startswith(CONTROL_PREFIX):
                self._control(path, query)
                return
            self.server.state.record({
                "method": self.command,
                "target": target,
                "path": path,
                "query": query,
                "headers": [[_wire_text(n), _wire_text(v)] for n, v in self.headers.items()],
                "body": self._body.decode("utf-8", "replace"),
                "bodyBase64": base64.b64encode(self._body).decode("ascii"),
            })
            taken = self.server.state.take_response(self.command, path)
            if taken is None:
                error = {"error": "fake control plane has no route for %s %s" % (self.command, path)}
                self._send(404, "Not Found", [("Content-Type", "application/json")],
                           json.dumps(error).encode("utf-8"))
                return
            response, body = taken
            if response["hold"]:
                self.server.state.await_release(response["hold"])
            if response["delay"]:
                time.sleep(response["delay"])
            if response["drop"]:
                self.close_connection = True
                return
            self._send(response["status"], response["reason"], response["headers"],
                       body, response["body_delay"], response["chunked"], response["endless"])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, verbose):
        super().__init__(("127.0.0.1", port), Handler)
        self.state = State()
        self.verbose = verbose
        self._stopping = threading.Event()

    def stop_soon(self):
        # shutdown() waits for serve_forever, so it must not run on a request thread.
        if not self._stopping.is_set():
            self._stopping.set()
            threading.Thread(target=self.shutdown, daemon=True).start()

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def _stdio_loop(server):
    out = sys.stdout.buffer
    try:
        for line in sys.stdin.buffer:
            if not line.strip():
                continue
            try:
                cmd = json.loads(line.decode("utf-8"))
            except ValueError as exc:
                reply = {"ok": False, "error": "command is not JSON: %s" % exc}
            else:
                reply = server.state.command(cmd)
            stop = reply.pop("_stop", False)
            out.write(json.dumps(reply, ensure_ascii=False).encode("utf-8") + b"\n")
            out.flush()
            if stop:
                break
    except (BrokenPipeError, ConnectionResetError, OSError):
        pass
    server.stop_soon()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Scripted fake control plane for tests.")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: free)")
    parser.add_argument("--port-file", help="also write the port to this file")
    parser.add_argument("--script", help="JSON file with the routes to load at start")
    parser.add_argument("--stdio", action="store_true",
                        help="read commands from standard input; stop at its end")
    parser.add_argument("--max-lifetime", type=float, default=600.0,
                        help="stop after this many seconds (default 600)")
    parser.add_argument("--tls-cert", help="serve HTTPS with this certificate (PEM)")
    parser.add_argument("--tls-key", help="private key of --tls-cert (PEM)")
    parser.add_argument("--verbose", action="store_true", help="log requests to standard error")
    args = parser.parse_args(argv)

    server = Server(args.port, args.verbose)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    if args.script:
        try:
            with open(args.script, encoding="utf-8") as f:
                script = json.load(f)
            reply = server.state.command({"cmd": "routes", "routes": script.get("routes", [])})
        except (OSError, ValueError, AttributeError) as exc:
            reply = {"ok": False, "error": str(exc)}
        if not reply["ok"]:
            sys.stderr.write("fake control plane: bad script %s: %s\n" % (args.script, reply["error"]))
            return 2

    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="ascii") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()

    if args.max_lifetime > 0:
        timer = threading.Timer(args.max_lifetime, server.stop_soon)
        timer.daemon = True
        timer.start()
    if args.stdio:
        threading.Thread(target=_stdio_loop, args=(server,), daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
