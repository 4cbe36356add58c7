"""The fake control plane as shell-level and browser tests start it: with a script file, a port
file and the HTTP control routes, and bounded by its lifetime. Standard library only."""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "fake_control_plane.py")


def start(*args):
    proc = subprocess.Popen([sys.executable, SERVER, *args], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    line = proc.stdout.readline()
    return proc, int(line) if line.strip() else None


def call(port, method, target, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request(method, target, body=body)
        response = conn.getresponse()
        return response.status, response.reason, dict(response.getheaders()), response.read()
    finally:
        conn.close()


class FakeControlPlaneCli(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()

    def launch(self, *args):
        proc, port = start(*args)
        self.procs.append(proc)
        return proc, port

    def write(self, name, content):
        path = os.path.join(self.tmp.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path

    def test_script_file_and_port_file(self):
        script = self.write("routes.json", json.dumps({"routes": [
            {"method": "GET", "path": "/v1/capabilities", "json": {"apiVersion": "v1"}},
            {"method": "POST", "path": "/v1/agent-heartbeats", "responses": [
                {"status": 404, "json": {"error": "Agent installation is not registered."}},
                {"status": 200, "reason": "Fine", "body": "ok", "headers": {"X-A": "b"}},
            ]},
        ]}))
        port_file = os.path.join(self.tmp.name, "port")
        proc, port = self.launch("--script", script, "--port-file", port_file)
        self.assertIsNotNone(port)
        with open(port_file, encoding="ascii") as f:
            self.assertEqual(int(f.read()), port)

        status, _, headers, body = call(port, "GET", "/v1/capabilities?x=1")
        self.assertEqual((status, headers["Content-Type"], body), (200, "application/json", b'{"apiVersion":"v1"}'))
        self.assertEqual(call(port, "POST", "/v1/agent-heartbeats", b"{}")[0], 404)
        status, reason, headers, body = call(port, "POST", "/v1/agent-heartbeats", b"{}")
        self.assertEqual((status, reason, headers["X-A"], body), (200, "Fine", "b", b"ok"))

        _, _, _, listed = call(port, "GET", "/__fake/requests?count=3&timeoutMs=2000")
        requests = json.loads(listed)["requests"]
        self.assertEqual([(r["method"], r["target"], r["body"]) for r in requests],
                         [("GET", "/v1/capabilities?x=1", ""), ("POST", "/v1/agent-heartbeats", "{}"),
                          ("POST", "/v1/agent-heartbeats", "{}")])
        self.assertEqual(call(port, "DELETE", "/__fake/requests")[0], 200)
        _, _, _, listed = call(port, "GET", "/__fake/requests")
        self.assertEqual(json.loads(listed)["requests"], [])

        self.assertEqual(call(port, "POST", "/__fake/shutdown")[0], 200)
        self.assertEqual(proc.wait(timeout=10), 0)

    def test_a_response_brings_its_follow_up_routes(self):
        # A board that moves on as the control plane would: the claim makes the task active, the
        # second status answer (the merge) takes it off the board, and a follow-up scripted again
        # starts from its first response.
        board = lambda state: {"method": "GET", "path": "/tasks", "json": {"task": state}}
        script = self.write("routes.json", json.dumps({"routes": [
            board("ready"),
            {"method": "POST", "path": "/claim", "json": {"claimed": True}, "then": [
                board("inProgress"),
                {"method": "GET", "path": "/seq", "responses": [{"body": "a"}, {"body": "b"}]},
            ]},
            {"method": "POST", "path": "/status", "responses": [
                {"json": {"state": "draft"}},
                {"json": {"state": "merged"}, "then": [board(None)]},
            ]},
        ]}))
        _, port = self.launch("--script", script)
        steps = [
            ("GET", "/tasks", b'{"task":"ready"}'),
            ("POST", "/claim", b'{"claimed":true}'),
            ("GET", "/tasks", b'{"task":"inProgress"}'),
            ("GET", "/seq", b"a"),
            ("POST", "/status", b'{"state":"draft"}'),
            ("GET", "/tasks", b'{"task":"inProgress"}'),
            ("POST", "/status", b'{"state":"merged"}'),
            ("GET", "/tasks", b'{"task":null}'),
            ("POST", "/claim", b'{"claimed":true}'),
            ("GET", "/seq", b"a"),
            ("GET", "/seq", b"b"),
            ("GET", "/seq", b"b"),
        ]
        self.assertEqual([(m, p, call(port, m, p, b"{}" if m == "POST" else None)[3]) for m, p, _ in steps], steps)

    def test_a_held_response_waits_for_its_release(self):
        script = self.write("routes.json", json.dumps({"routes": [
            {"method": "POST", "path": "/slow", "hold": "answer", "json": {"done": True}},
        ]}))
        _, port = self.launch("--script", script)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("POST", "/slow", body=b"{}")
        # Received and held: the request is recorded, its answer not given.
        _, _, _, listed = call(port, "GET", "/__fake/requests?count=1&timeoutMs=5000")
        self.assertEqual([r["path"] for r in json.loads(listed)["requests"]], ["/slow"])
        self.assertEqual(call(port, "POST", "/__fake/release", json.dumps({"name": "answer"}).encode())[0], 200)
        self.assertEqual(conn.getresponse().read(), b'{"done":true}')
        # Released once for good: the next request is answered at once.
        self.assertEqual(call(port, "POST", "/slow", b"{}")[3], b'{"done":true}')

    def test_bad_script_is_refused(self):
        cases = [
            ({"method": "GET", "path": "/x", "status": 7}, b"status must be an integer"),
            ({"method": "GET", "path": "/x", "then": {"method": "GET"}}, b"then must be a list of routes"),
            ({"method": "GET", "path": "/x", "hold": 3}, b"hold must be a name"),
            ({"method": "GET", "path": "/x", "then": [{"method": "GET", "path": "/y", "status": 7}]},
             b"status must be an integer"),
            ({"method": "GET", "path": "/x", "then": [{"method": "GET", "path": "/__fake/routes"}]},
             b"paths below /__fake/ are reserved"),
        ]
        for route, message in cases:
            with self.subTest(route=route):
                script = self.write("bad.json", json.dumps({"routes": [route]}))
                proc, port = self.launch("--script", script)
                self.assertIsNone(port)
                self.assertEqual(proc.wait(timeout=10), 2)
                self.assertIn(message, proc.stderr.read())

    def test_stops_after_its_lifetime(self):
        proc, port = self.launch("--max-lifetime", "0.5")
        self.assertIsNotNone(port)
        self.assertEqual(proc.wait(timeout=10), 0)

    def test_stdio_stops_when_input_ends(self):
        proc = subprocess.Popen([sys.executable, SERVER, "--stdio"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.procs.append(proc)
        int(proc.stdout.readline())
        proc.stdin.write(b'{"cmd": "route", "method": "GET", "path": "/a", "body": "x"}\n{"cmd": "nope"}\n')
        proc.stdin.flush()
        self.assertEqual(json.loads(proc.stdout.readline()), {"ok": True})
        self.assertEqual(json.loads(proc.stdout.readline()), {"ok": False, "error": "unknown command 'nope'"})
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=10), 0)


if __name__ == "__main__":
    unittest.main()
