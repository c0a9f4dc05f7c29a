"""`zolt serve` in a real browser: headless Chromium, driven by Selenium, uses
the page as a person would. Each step leaves a screenshot in SERVE_SCREENSHOTS."""

import os
import re
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from serve_support import PATIENCE, Served

SCREENSHOTS = os.environ.get("SERVE_SCREENSHOTS", os.path.join(tempfile.gettempdir(), "zolt-shots"))


def rgb(text):
    """[r, g, b] of a CSS colour as the browser computes it."""
    return [float(x) for x in re.findall(r"[\d.]+", text)[:3]]


class Browser(unittest.TestCase):
    def setUp(self):
        os.makedirs(SCREENSHOTS, exist_ok=True)
        self.served = Served("browser")
        self.profile = tempfile.TemporaryDirectory()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        # As root Chromium runs only without its sandbox.
        for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1400,900", f"--user-data-dir={self.profile.name}"]:
            options.add_argument(arg)
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.wait = WebDriverWait(self.driver, PATIENCE)
        self.step = 0

    def tearDown(self):
        self.driver.quit()
        self.profile.cleanup()
        self.served.close()

    def shot(self, name):
        self.step += 1
        self.driver.save_screenshot(os.path.join(SCREENSHOTS, f"{self.step:02d}-{name}.png"))

    def cell(self, kind, row, column):
        return self.driver.find_element(
            By.CSS_SELECTOR,
            f'.window[data-kind="{kind}"] td[data-row="{row}"][data-column="{column}"]')

    def cell_text_is(self, kind, row, column, text):
        self.wait.until(lambda d: self.cell(kind, row, column).text == text,
                        f"{kind} row {row} column {column} shows {text!r}")

    def background(self, kind, row, column):
        return rgb(self.cell(kind, row, column).value_of_css_property("background-color"))

    def type_line(self, text):
        line = self.driver.find_element(By.ID, "script")
        line.send_keys(text, Keys.ENTER)
        self.wait.until(lambda d: any(text in e.text for e in
                                      d.find_elements(By.CSS_SELECTOR, "#console .input")))

    def test_the_page_shows_the_windows_and_edits_them_as_on_screen(self):
        d = self.driver
        d.get(self.served.url)
        self.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, ".window table.grid")) == 2)
        # Both grids, with the cells that "!window" prints.
        headers = [th.text for th in d.find_elements(
            By.CSS_SELECTOR, '.window[data-kind="storage"] th')]
        self.assertEqual(headers, ["", "Name", "1", "2"])
        self.assertEqual([th.text for th in d.find_elements(
            By.CSS_SELECTOR, '.window[data-kind="client"] th')],
            ["", "Name", "Priority", "Interp", "", "Data"])
        expected = [("client", 1, "name", "level"), ("client", 1, "data", "20"),
                    ("client", 4, "name", "drums"), ("client", 5, "data", "0.75"),
                    ("storage", 1, "1", "10"), ("storage", 1, "2", "20"),
                    ("storage", 4, "1", "1 2 3"), ("storage", 5, "2", "0.75")]
        for kind, row, column, text in expected:
            with self.subTest(kind=kind, row=row, column=column):
                self.assertEqual(self.cell(kind, row, column).text, text)
        tick = self.cell("client", 1, "active").find_element(By.TAG_NAME, "input")
        self.assertTrue(tick.is_selected())
        self.assertEqual(self.cell("client", 2, "interp").find_element(
            By.CSS_SELECTOR, "option:checked").text, "linear")
        # The highlight of the current slot (2, just stored), in its column only.
        self.assertEqual(self.cell("storage", 2, "2").get_attribute("data-coloured"), "1")
        self.assertEqual(self.cell("storage", 2, "1").get_attribute("data-coloured"), "0")
        self.shot("loaded")

        # A stored value typed into the storage grid is what the object recalls.
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(d).double_click(self.cell("storage", 1, "1")).perform()
        editor = self.wait.until(lambda d: self.cell("storage", 1, "1").find_element(
            By.CSS_SELECTOR, "input.editor"))
        self.shot("editing")
        editor.send_keys(Keys.CONTROL, "a")
        editor.send_keys("77", Keys.ENTER)
        self.cell_text_is("storage", 1, "1", "77")
        self.shot("edited")
        self.type_line("s recall 1")
        self.cell_text_is("client", 1, "data", "77")
        self.wait.until(lambda d: "level: int 77" in d.find_element(By.ID, "console").text)
        self.shot("recalled")

        # The plain recall's highlight and the background it fades toward.
        self.wait.until(lambda d: self.cell("storage", 2, "1").get_attribute("data-coloured") == "1")
        highlight = self.background("storage", 2, "1")  # a row of the second colour
        stripe_background = self.background("storage", 1, "name")
        self.type_line("s recall 1 2 0.25")
        self.wait.until(lambda d: self.cell("storage", 2, "2").get_attribute("data-coloured") == "1")
        for row in (1, 2):
            stripe = row == 1
            for column, position in (("1", 0.25), ("2", 0.75)):
                want = [h + (b - h) * position for h, b in zip(highlight, stripe_background)]
                if stripe:
                    want = [x * 0.9 for x in want]
                with self.subTest(row=row, column=column):
                    got = self.background("storage", row, column)
                    for g, w in zip(got, want):
                        self.assertAlmostEqual(g, w, delta=1.0)
                    self.assertEqual(self.cell("storage", row, column)
                                     .value_of_css_property("font-style"), "italic")
            self.assertEqual(self.cell("storage", row, "name").get_attribute("data-coloured"), "0")
        self.assertIn("s: recall 1 2 0.25", d.find_element(By.ID, "console").text)
        self.shot("interpolated")

        # The page's address without its token is refused.
        d.get(self.served.url.split("?")[0])
        self.assertIn("token is needed", d.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(d.find_elements(By.CSS_SELECTOR, "table.grid"), [])
        self.shot("refused")
        status = d.execute_async_script(
            "const done = arguments[0];"
            "fetch('/api/events').then(r => done(r.status), () => done(0));")
        self.assertEqual(status, 403)
        # Closing the page left the patch running.
        self.assertIsNone(self.served.proc.poll())


if __name__ == "__main__":
    unittest.main()
