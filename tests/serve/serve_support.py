"""Runs the real `zolt serve` for the tests: a patch in a scratch folder, the
page's address it prints, requests to it, and its event stream."""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import urllib.parse

ZOLT = os.environ.get("ZOLT", "zolt")
FIXTURES = os.environ.get("SERVE_FIXTURES", os.path.join(os.path.dirname(__file__), "fixtures"))
WORK = os.environ.get("SERVE_WORK", "/tmp/zolt-serve-tests")
# Generous: only a server that hangs runs into it; nothing is timed against it.
PATIENCE = 60


def wait_for(what, test, patience=PATIENCE):
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("gave up waiting for " + what)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for " + str(pid))


class Served:
    """`zolt serve PATCH SCRIPT...` on a free port, in a fresh copy of the fixtures."""

    def __init__(self, name, patch="mixer.ztt", scripts=("mixer.zts",), extra_env=None):
        self.folder = os.path.join(WORK, name)
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.copytree(FIXTURES, self.folder)
        self.out_path = os.path.join(self.folder, "stdout.txt")
        self.err_path = os.path.join(self.folder, "stderr.txt")
        env = dict(os.environ)
        env.update(extra_env or {})
        # Output goes to files so that a test that doesn't read it never blocks the server.
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([ZOLT, "serve", patch, *scripts, "--port", "0"],
                                         cwd=self.folder, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err, env=env)
        found = wait_for("the page's address", self._address)
        self.url = found.group(0)
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]
        self.origin = f"http://{parts.netloc}"

    def _address(self):
        if self.proc.poll() is not None:
            raise AssertionError("zolt serve ended: " + self.stderr())
        return re.search(r"http://127\.0\.0\.1:\d+/\?token=[0-9a-f]+", self.stdout())

    def stdout(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def connection(self):
        return http.client.HTTPConnection(self.host, self.port, timeout=PATIENCE)

    def request(self, method, path, body=None, headers=None, token=True):
        """(status, body text) of one request; `token` False sends none, a string sends that."""
        if token is True:
            token = self.token
        if token:
            path += ("&" if "?" in path else "?") + "token=" + token
        c = self.connection()
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.read().decode("utf-8", "replace")
        finally:
            c.close()

    def action(self, request, raw=None, headers=None):
        """(status, reply) of a page request; `raw` sends those bytes instead."""
        body = raw if raw is not None else json.dumps(request).encode()
        h = {"Content-Type": "application/json", "X-Zolt-Token": self.token}
        h.update(headers or {})
        c = self.connection()
        try:
            c.request("POST", "/api/action", body=body, headers=h)
            r = c.getresponse()
            text = r.read().decode("utf-8", "replace")
        finally:
            c.close()
        try:
            return r.status, json.loads(text)
        except ValueError:
            return r.status, text

    def line(self, text):
        status, reply = self.action({"op": "line", "text": text})
        if status != 200:
            raise AssertionError(f"{text!r}: {status} {reply}")

    def state(self):
        """The state a new page gets first."""
        with self.events() as e:
            return e.wait_state(lambda s: True)

    def events(self, keep=True):
        return EventStream(self, keep)

    def stop(self, sig=signal.SIGINT):
        """Stops the server as Ctrl-C does; its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(PATIENCE)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(PATIENCE)


def window(state, path, kind):
    for o in state["objects"]:
        if o["path"] == path:
            for w in o["windows"]:
                if w["kind"] == kind:
                    return w
    raise AssertionError(f"no {kind} window of {path} in the state")


def cell(w, row, column):
    """The cell at row (from 1) and column name of a drawn window."""
    names = [c["name"] for c in w["columns"]]
    return w["rows"][row - 1]["cells"][names.index(column)]


class EventStream:
    """One page's event stream, read on a thread of its own."""

    def __init__(self, served, keep=True):
        """`keep` False keeps only the latest state and no lines (a count of them)."""
        self.served = served
        self.keep = keep
        self.line_count = 0
        self.lock = threading.Condition()
        self.states = []
        self.cursor = 0
        self.lines = []
        self.skipped = 0
        self.ended = False
        self.conn = served.connection()
        self.conn.request("GET", "/api/events?token=" + served.token)
        self.response = self.conn.getresponse()
        if self.response.status != 200:
            raise AssertionError(f"event stream: {self.response.status}")
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        event, data = None, []
        try:
            while True:
                raw = self.response.fp.readline()
                if not raw:
                    break
                line = raw.decode("utf-8", "replace").rstrip("\n")
                if line.startswith("event: "):
                    event = line[7:]
                elif line.startswith("data: "):
                    data.append(line[6:])
                elif line == "":
                    if event and data:
                        self._take(event, json.loads("\n".join(data)))
                    event, data = None, []
        except (OSError, ValueError):
            pass
        with self.lock:
            self.ended = True
            self.lock.notify_all()

    def _take(self, event, value):
        with self.lock:
            if event == "state":
                if not self.keep:
                    self.states.clear()
                    self.cursor = 0
                self.states.append(value)
            elif event == "lines":
                self.skipped += value["skipped"]
                self.line_count += len(value["lines"])
                if self.keep:
                    self.lines.extend(value["lines"])
                else:
                    self.lines[:] = value["lines"][-1:]
            self.lock.notify_all()

    def wait_state(self, test, patience=PATIENCE):
        """The first state for which `test` holds, among those received after
        the one this last answered."""
        deadline = time.monotonic() + patience
        with self.lock:
            while True:
                while self.cursor < len(self.states):
                    s = self.states[self.cursor]
                    self.cursor += 1
                    if test(s):
                        return s
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    raise AssertionError("no such state came")
                self.lock.wait(left)

    def wait_line(self, text, patience=PATIENCE):
        deadline = time.monotonic() + patience
        with self.lock:
            while not any(text in l["text"] for l in self.lines):
                left = deadline - time.monotonic()
                if self.ended or left <= 0:
                    raise AssertionError("no line with " + repr(text))
                self.lock.wait(left)

    def close(self):
        try:
            # Unblocks the reading thread at once.
            self.conn.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
