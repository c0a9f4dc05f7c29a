"""`zolt serve` over HTTP: who may use it, what its page's requests do, the
live state it sends, and how it starts and stops."""

import json
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import time
import unittest

from serve_support import FIXTURES, PATIENCE, WORK, ZOLT, Served, cell, wait_for, window


def events_lines(text):
    """What the patch printed: the command's own lines left out."""
    return [l for l in text.splitlines() if not l.startswith("zolt serve:")]


def rows_action(served, request, patience=PATIENCE):
    """A row request with the rows_version of the latest drawing; a 409 (the
    page's drawing was older than the window) is tried again with a newer one."""
    deadline = time.monotonic() + patience
    while True:
        state = served.state()
        request = dict(request, rows=window(state, request["path"], request["kind"])["rows_version"])
        status, reply = served.action(request)
        if status != 409 or time.monotonic() > deadline:
            return status, reply
        time.sleep(0.02)


class Refusals(unittest.TestCase):
    def setUp(self):
        self.served = Served(self.id().split(".")[-1])

    def tearDown(self):
        self.served.close()

    def test_the_page_needs_its_token_and_its_own_host_and_origin(self):
        s = self.served
        status, html = s.request("GET", "/")
        self.assertEqual(status, 200)
        self.assertIn(f"page.js?token={s.token}", html)
        recall = json.dumps({"op": "line", "text": "s recall 2"}).encode()
        json_type = {"Content-Type": "application/json"}
        cases = [
            ("the page without a token", "GET", "/", None, {}, False),
            ("the page with a wrong token", "GET", "/", None, {}, "0" * 32),
            ("its script without a token", "GET", "/page.js", None, {}, False),
            ("the event stream without a token", "GET", "/api/events", None, {}, False),
            ("a request without a token", "POST", "/api/action", recall, json_type, False),
            ("a request with a wrong token", "POST", "/api/action", recall,
             dict(json_type, **{"X-Zolt-Token": "f" * 32}), False),
            ("a request from another origin", "POST", "/api/action", recall,
             dict(json_type, Origin="http://evil.example"), True),
            ("a request from another site", "POST", "/api/action", recall,
             dict(json_type, **{"Sec-Fetch-Site": "cross-site"}), True),
            ("a request naming another server", "POST", "/api/action", recall,
             dict(json_type, Host="evil.example"), True),
            ("an unknown path without a token", "GET", "/etc/passwd", None, {}, False),
        ]
        for what, method, path, body, headers, token in cases:
            with self.subTest(what):
                status, _ = s.request(method, path, body=body, headers=headers, token=token)
                self.assertEqual(status, 403)
        # None of the refused recalls happened.
        s.line("s getcurrent")
        wait_for("the reply", lambda: "s: current" in s.stdout())
        self.assertNotIn("s: recall 2", s.stdout())

    def test_only_the_pages_files_are_served(self):
        s = self.served
        for path in ["/../../etc/passwd", "/index.html", "/page.js/../../x", "/api/nothing"]:
            with self.subTest(path):
                status, _ = s.request("GET", path)
                self.assertEqual(status, 404)
        for path, content in [("/page.js", "EventSource"), ("/page.css", "table.grid")]:
            status, text = s.request("GET", path)
            self.assertEqual(status, 200)
            self.assertIn(content, text)


class Requests(unittest.TestCase):
    def setUp(self):
        self.served = Served(self.id().split(".")[-1])

    def tearDown(self):
        self.served.close()

    def test_malformed_or_oversized_requests_get_an_error_and_change_nothing(self):
        s = self.served
        before_state = s.state()
        before_out = s.stdout()
        rows = window(before_state, "s", "storage")["rows_version"]

        def window_request(**fields):
            return dict({"op": "window", "path": "s", "kind": "storage", "rows": rows}, **fields)

        cases = [
            ("not JSON", b"s recall 2", 400),
            ("a JSON list", b'["line", "s recall 2"]', 400),
            ("cut short", b'{"op": "line", "text": "s recall 2"', 400),
            ("no op", {"text": "s recall 2"}, 400),
            ("an unknown op", {"op": "run", "text": "s recall 2"}, 400),
            ("a line without text", {"op": "line"}, 400),
            ("a line of a number", {"op": "line", "text": 5}, 400),
            ("two lines in one", {"op": "line", "text": "s recall 2\ns clear"}, 400),
            ("a NUL byte", {"op": "line", "text": "s recall 2\u0000"}, 400),
            ("a line that doesn't parse", {"op": "line", "text": 's recall "2'}, 422),
            ("a line no box takes", {"op": "line", "text": "nobody recall 2"}, 422),
            ("an unknown kind", window_request(kind="mixer", verb="close"), 400),
            ("an unknown verb", window_request(verb="explode"), 400),
            ("an edit without a row", window_request(verb="edit", column="2", text="99"), 400),
            ("row 0", window_request(verb="edit", row=0, column="2", text="99"), 400),
            ("a row as text", window_request(verb="edit", row="1", column="2", text="99"), 400),
            ("a row without its rows_version",
             {"op": "window", "path": "s", "kind": "storage", "verb": "tick", "row": 1,
              "column": "active"}, 400),
            ("choose entry 0", window_request(verb="choose", row=1, column="2", entry=0), 400),
            ("an edit that doesn't parse", window_request(verb="edit", row=1, column="2",
                                                          text='"99'), 400),
            ("deeply nested", b"[" * 20000 + b"]" * 20000, 400),
            ("no such object", dict(window_request(verb="close"), path="nobody"), 404),
            ("no such row", window_request(verb="edit", row=9, column="2", text="99"), 422),
            ("a cell that can't be edited", window_request(verb="edit", row=1, column="name",
                                                           text="x"), 422),
            ("rows since changed", window_request(verb="edit", row=1, column="2", text="99",
                                                  rows=rows + 1000), 409),
            ("too large", {"op": "line", "text": "s recall 2 " + "x" * 100000}, 413),
        ]
        for what, request, expected in cases:
            with self.subTest(what):
                raw = request if isinstance(request, bytes) else None
                status, reply = s.action(request, raw=raw)
                self.assertEqual(status, expected, reply)
                self.assertIn("error", reply)
        with self.subTest("not sent as JSON"):
            status, _ = s.action(None, raw=b'{"op": "line", "text": "s recall 2"}',
                                 headers={"Content-Type": "text/plain"})
            self.assertEqual(status, 415)
        self.assertEqual(events_lines(s.stdout()), events_lines(before_out))
        after = s.state()
        for o in after["objects"]:
            for w in o["windows"]:
                w.pop("rows_version", None)
        for o in before_state["objects"]:
            for w in o["windows"]:
                w.pop("rows_version", None)
        self.assertEqual(after, before_state)

    def test_page_actions_do_what_the_window_commands_do(self):
        """The same edits through the page and as !window lines print the same."""
        s = self.served
        steps = [
            ({"kind": "client", "verb": "tick", "row": 1, "column": "active"},
             "!window s client tick 1 active"),
            ({"kind": "client", "verb": "edit", "row": 2, "column": "data", "text": "outro"},
             "!window s client edit 2 data outro"),
            ({"kind": "client", "verb": "choose", "row": 2, "column": "interp", "entry": 3},
             "!window s client choose 2 interp 3"),
            ({"kind": "client", "verb": "edit", "row": 2, "column": "interp_arg", "text": "0.25"},
             "!window s client edit 2 interp_arg 0.25"),
            ({"kind": "storage", "verb": "edit", "row": 1, "column": "2", "text": "99"},
             "!window s storage edit 1 2 99"),
            ({"kind": "storage", "verb": "edit", "row": 4, "column": "1", "text": "4 5 6"},
             "!window s storage edit 4 1 4 5 6"),
            ("s recall 2", "s recall 2"),
            ("s recall 1 2 0.5", "s recall 1 2 0.5"),
            ({"kind": "client", "verb": "search", "text": "a"}, "!window s client search a"),
            ({"kind": "client", "verb": "edit", "row": 3, "column": "priority", "text": "3"},
             "!window s client edit 3 priority 3"),
            ({"kind": "client", "verb": "search", "text": ""}, "!window s client search"),
            ("s flat 1", "s flat 1"),
            ({"kind": "client", "verb": "sort", "column": "name"}, "!window s client sort name"),
            ({"kind": "client", "verb": "sort", "column": "name"}, "!window s client sort name"),
            ({"kind": "storage", "verb": "close"}, "!window s storage close"),
            ({"op": "open", "path": "s", "kind": "storage"}, "s storagewindow"),
            ("!window s client", "!window s client"),
            ("!window s storage", "!window s storage"),
        ]
        for page, _ in steps:
            with self.subTest(page):
                if isinstance(page, str):
                    s.line(page)
                    continue
                request = dict({"op": "window", "path": "s"}, **page)
                if "row" in request:
                    status, reply = rows_action(s, request)
                else:
                    status, reply = s.action(request)
                self.assertEqual(status, 200, reply)
        wait_for("the last table", lambda: s.stdout().count("Storage Slots [s]\n") >= 1)
        self.assertEqual(s.stop(), 0)

        folder = os.path.join(WORK, "page_actions_as_commands")
        os.makedirs(folder, exist_ok=True)
        script = os.path.join(folder, "steps.zts")
        with open(script, "w") as f:
            f.write("\n".join(command for _, command in steps) + "\n")
        run = subprocess.run([ZOLT, "run", "mixer.ztt", "mixer.zts", script], cwd=s.folder,
                             capture_output=True, text=True, timeout=PATIENCE)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(events_lines(s.stdout()), events_lines(run.stdout))

    def test_a_line_from_the_page_that_fails_says_why_and_the_server_goes_on(self):
        s = self.served
        with s.events() as e:
            status, reply = s.action({"op": "line", "text": "!window s mixer"})
            self.assertEqual(status, 422)
            self.assertIn("has no mixer window", reply["error"])
            e.wait_line("page: line 1: s has no mixer window")
            s.line("s recall 2")
            e.wait_line("s: recall 2")
        self.assertIn("page: line 1: s has no mixer window", s.stderr())


class Live(unittest.TestCase):
    def setUp(self):
        self.served = Served(self.id().split(".")[-1])

    def tearDown(self):
        self.served.close()

    def test_recalls_reach_the_page_with_the_storage_windows_highlight(self):
        s = self.served
        with s.events() as e:
            s.line("s recall 1")
            plain = e.wait_state(lambda st: cell(window(st, "s", "storage"), 2, "1")["coloured"]
                                 and not cell(window(st, "s", "storage"), 2, "2")["coloured"])
            w = window(plain, "s", "storage")
            self.assertFalse(w["rows"][1]["stripe"])
            highlight = cell(w, 2, "1")["colour"]
            background = cell(w, 1, "name")["colour"]  # "brgba": the stripe rows'
            self.assertTrue(w["rows"][0]["stripe"])

            s.line("s recall 1 2 0.25")
            mixed = e.wait_state(lambda st: cell(window(st, "s", "storage"), 2, "2")["coloured"])
            w = window(mixed, "s", "storage")
            for row in (1, 2):
                stripe = w["rows"][row - 1]["stripe"]
                for column, position in (("1", 0.25), ("2", 0.75)):
                    c = cell(w, row, column)
                    expected = [h + (b - h) * position for h, b in zip(highlight[:3], background)]
                    if stripe:
                        expected = [x * 0.9 for x in expected]
                    with self.subTest(row=row, column=column):
                        for got, want in zip(c["colour"][:3], expected):
                            self.assertAlmostEqual(got, want, places=9)
                        self.assertEqual(c["colour"][3], 1.0)
                        self.assertEqual(c["style"], 2)
                self.assertFalse(cell(w, row, "name")["coloured"])
            e.wait_line("s: recall 1 2 0.25")

    def test_each_kind_of_change_reaches_the_page(self):
        s = self.served
        changes = [
            ("a store adds a column", "s store 7",
             lambda st: "7" in [c["name"] for c in window(st, "s", "storage")["columns"]]),
            ("a slot name", "s slotname 7 chorus",
             lambda st: "7: chorus" in [c["label"] for c in window(st, "s", "storage")["columns"]]),
            ("a lock", "s lock 7 1",
             lambda st: "[7]: chorus" in [c["label"] for c in window(st, "s", "storage")["columns"]]),
            ("a client's new value", "level 42",
             lambda st: cell(window(st, "s", "client"), 1, "data")["text"] == "42"),
            ("a new client", "!new extra vrex extra",
             lambda st: any(cell(window(st, "s", "client"), r, "name")["text"] == "extra"
                            for r in range(1, len(window(st, "s", "client")["rows"]) + 1))),
            ("a recall on the scheduler thread", "!sched s recall 2",
             lambda st: cell(window(st, "s", "storage"), 1, "2")["coloured"]),
            ("a window closed", "s client_close",
             lambda st: not window(st, "s", "client")["open"]),
        ]
        with s.events() as e:
            for what, line, test in changes:
                with self.subTest(what):
                    s.line(line)
                    e.wait_state(test)

    def test_pages_that_go_away_leave_the_patch_running(self):
        s = self.served
        for _ in range(10):
            e = s.events()
            e.wait_state(lambda st: True)
            e.close()
        # One that goes away without a word, mid-stream.
        raw = socket.create_connection((s.host, s.port))
        raw.sendall(f"GET /api/events?token={s.token} HTTP/1.1\r\nHost: {s.host}:{s.port}\r\n\r\n"
                    .encode())
        raw.recv(100)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        raw.close()
        for i in range(20):
            s.line(f"level {i}")
        with s.events() as e:
            e.wait_state(lambda st: cell(window(st, "s", "client"), 1, "data")["text"] == "19")
        self.assertIsNone(s.proc.poll())


class StartAndStop(unittest.TestCase):
    def test_ctrl_c_frees_the_patch_as_quitting_does(self):
        s = Served("ctrl_c")
        try:
            # Unsaved presets and a scripted answer for the save dialog that
            # quitting opens: the file is written as the patch is freed.
            s.line("s savemode 1")
            s.line("s store 3")
            s.line("!dialog save saved.json")
            self.assertEqual(s.stop(signal.SIGINT), 0)
        finally:
            s.close()
        self.assertTrue(os.path.exists(os.path.join(s.folder, "saved.json")), s.stdout())
        self.assertTrue(s.stdout().rstrip().endswith("zolt serve: stopped"), s.stdout())

    def test_ctrl_c_on_a_terminal_asks_there_what_no_script_answered(self):
        folder = os.path.join(WORK, "ctrl_c_terminal")
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(FIXTURES, folder)
        with open(os.path.join(folder, "unsaved.zts"), "w") as f:
            f.write("s savemode 1\ns store 3\n")
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(folder)
            os.execv(ZOLT, [ZOLT, "serve", "mixer.ztt", "unsaved.zts", "--port", "0"])
        seen = ""

        def read_until(text):
            nonlocal seen
            deadline = time.monotonic() + PATIENCE
            while text not in seen:
                self.assertLess(time.monotonic(), deadline, seen)
                ready, _, _ = select.select([fd], [], [], 0.2)
                if ready:
                    try:
                        seen += os.read(fd, 4096).decode(errors="replace")
                    except OSError:
                        break
            self.assertIn(text, seen)

        try:
            read_until("Ctrl-C stops serving")
            os.kill(pid, signal.SIGINT)
            read_until("save dialog")
            os.write(fd, b"\r")  # Enter takes the name proposed
            read_until("zolt serve: stopped")
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen)
        self.assertTrue(os.path.exists(os.path.join(folder, "s.json")), seen)

    def test_a_port_taken_or_arguments_it_cant_use_are_refused(self):
        s = Served("port_taken")
        try:
            taken = subprocess.run([ZOLT, "serve", "mixer.ztt", "--port", str(s.port)],
                                   cwd=s.folder, capture_output=True, text=True, timeout=PATIENCE)
            self.assertEqual(taken.returncode, 1)
            self.assertIn(f"can't listen on 127.0.0.1:{s.port}", taken.stderr)
        finally:
            s.close()
        cases = [
            ("no patch", [], 2),
            ("--port without a number", ["mixer.ztt", "--port"], 2),
            ("--port of a word", ["mixer.ztt", "--port", "http"], 2),
            ("--port past 65535", ["mixer.ztt", "--port=65536"], 2),
            ("an unknown option", ["mixer.ztt", "--open"], 2),
            ("a patch that isn't there", ["nothing.ztt", "--port", "0"], 1),
            ("a script that fails", ["mixer.ztt", "bad.zts", "--port", "0"], 1),
        ]
        folder = os.path.join(WORK, "arguments")
        os.makedirs(folder, exist_ok=True)
        for name in ("mixer.ztt",):
            with open(os.path.join(FIXTURES, name)) as src, open(os.path.join(folder, name), "w") as dst:
                dst.write(src.read())
        with open(os.path.join(folder, "bad.zts"), "w") as f:
            f.write("nobody recall 1\n")
        for what, args, code in cases:
            with self.subTest(what):
                r = subprocess.run([ZOLT, "serve", *args], cwd=folder, capture_output=True,
                                   text=True, timeout=PATIENCE, stdin=subprocess.DEVNULL)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertNotEqual(r.stderr, "")


if __name__ == "__main__":
    unittest.main()
