"""`zolt serve` under many updates and many pages: every page gets the final
state, and the server's memory doesn't grow with the number of updates.
(How far behind the pages fall is measured by bench/serve_load_bench.)"""

import os
import unittest

from serve_support import Served, cell, rss_kib, window

PAGES = 20
SANITIZED = os.environ.get("SERVE_SANITIZED") == "1"
SCALE = 16384  # slot 2's counter: "s recall 1 2 N/SCALE" sets it to N


def counter(state):
    """The recall a state shows: the counter's value in the client window."""
    text = cell(window(state, "s", "client"), 1, "data")["text"]
    return round(float(text)) if text else None


class Load(unittest.TestCase):
    def setUp(self):
        self.served = Served("load", patch="load.ztt", scripts=("load.zts",))
        self.pages = [self.served.events(keep=False) for _ in range(PAGES)]

    def tearDown(self):
        for p in self.pages:
            p.close()
        self.served.close()

    def recall(self, first, count):
        """Recalls first .. first+count-1, one script line each; the last one."""
        s = self.served
        c = s.connection()
        try:
            for n in range(first, first + count):
                body = f'{{"op": "line", "text": "s recall 1 2 {n / SCALE!r}"}}'
                c.request("POST", "/api/action", body=body,
                          headers={"Content-Type": "application/json", "X-Zolt-Token": s.token})
                r = c.getresponse()
                r.read()
                self.assertEqual(r.status, 200)
        finally:
            c.close()
        return first + count - 1

    def every_page_sees(self, last):
        for i, page in enumerate(self.pages):
            with self.subTest(page=i):
                page.wait_state(lambda st: counter(st) == last)
                page.wait_line(f"s: recall 1 2 {last / SCALE!r}")

    def test_every_page_gets_the_final_state_and_memory_does_not_grow_with_updates(self):
        last = self.recall(1, 200)  # warming up
        self.every_page_sees(last)
        before = rss_kib(self.served.proc.pid)
        last = self.recall(last + 1, 500)
        self.every_page_sees(last)
        after_few = rss_kib(self.served.proc.pid)
        last = self.recall(last + 1, 4000)
        self.every_page_sees(last)
        after_many = rss_kib(self.served.proc.pid)
        print(f"\nserver memory: {before} KiB after 200 recalls, {after_few} KiB after 700, "
              f"{after_many} KiB after 4,700, with {PAGES} pages")
        # Eight times the updates: no more than a small fixed amount more. The
        # sanitizers' allocators keep freed memory and each allocation's stack
        # aside by design, so only the plain build's memory tells.
        if not SANITIZED:
            self.assertLess(after_many - after_few, 1024)
        self.assertIsNone(self.served.proc.poll())


if __name__ == "__main__":
    unittest.main()
