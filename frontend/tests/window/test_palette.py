"""The keyboard's ways through the window, in the real window: the palette finds a screen by
its name, the quick switcher marks what matched and creates the page nothing matched, search
finds words by the start typed and marks them, notices go (errors on Escape, the others by
themselves, the engine's own warnings never shown), the status bar's conflict count opens the
conflicts view, and Ctrl+Q or the palette's Quit ends the program."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from nimbrel_window import By, Keys, WindowTest, end_process, main  # noqa: E402


def poll(what, fetch, ok, tries=60, pause=0.5):
    last = None
    for _ in range(tries):
        last = fetch()
        if ok(last):
            return last
        time.sleep(pause)
    raise AssertionError(f"{what}: last answer {last!r}")


class Palette(WindowTest):
    def copy_with(self, device, index, pages):
        device.sign_in(self.server, index=index)
        device.keep_copy(self.server.vault)
        for path, text in pages.items():
            device.cmd("fs_write", {"vault": self.server.vault, "path": path, "text": text, "parentRev": 0})
        return device

    def marks(self, w, css):
        return w.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])].map((m) => m.textContent)", css)

    def test_palette_switcher_search_and_notices(self):
        alpha = self.copy_with(self.device("alpha"), 0, {
            "Tulips.md": "# Tulips\n\nTulips flower in spring, beside the <b>bulbs</b>.\n",
            "Roses.md": "# Roses\n\nRoses climb the wall.\n",
        })
        w = self.open_window(alpha)
        w.ready()
        w.find(".tree-row[data-path='Tulips.md']")

        # A screen's own name and Return go to that screen, not to a command that holds it.
        w.keys(Keys.CONTROL, Keys.SHIFT, "p")
        query = w.find("dialog[open] .picker-input")
        w.keys("calendar")
        w.wait(lambda: query.get_attribute("value") == "calendar", "the query typed")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "Go to Calendar")
        self.assertIn("Calendar", self.marks(w, "dialog[open] .picker-item[aria-selected='true'] .picker-mark"))
        w.screenshot("palette-calendar")
        w.keys(Keys.ENTER)
        w.find(".screen-body[data-screen='calendar']")
        self.assertIsNone(w.visible("dialog[open]"), "no New event dialog")

        # The quick switcher marks the characters it matched...
        w.keys(Keys.CONTROL, "1")
        w.find(".screen-body[data-screen='notes'] .tree")
        w.keys(Keys.CONTROL, "p")
        query = w.find("dialog[open] .picker-input")
        w.keys("tlp")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "Tulips")
        self.assertEqual(self.marks(w, "dialog[open] .picker-item[aria-selected='true'] .picker-mark"), ["T", "l", "p"])
        w.screenshot("switcher-marks")
        # ...and offers to create what nothing matches, which Return does.
        for _ in "tlp":
            w.keys(Keys.BACKSPACE)
        w.keys("Kitchen plan")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "Create “Kitchen plan”")
        w.screenshot("switcher-create")
        w.keys(Keys.ENTER)
        w.find(".page-tab.active[data-path='Kitchen plan.md']")
        w.find(".tree-row[data-path='Kitchen plan.md']")
        self.assertEqual(w.errors(), [])

        # Search as one types: the start of a word finds it, and the words found are marked,
        # the page's markup shown as text.
        w.keys(Keys.CONTROL, Keys.SHIFT, "f")
        w.type(".search-input", "tul")
        w.find(".search-hit[data-path='Tulips.md']")
        self.assertIsNone(w.visible(".search-hit[data-path='Roses.md']"))
        w.wait(lambda: [m.lower() for m in self.marks(w, ".search-hit[data-path='Tulips.md'] .search-mark")][:1] == ["tul"],
               "the word marked")
        self.assertEqual(w.driver.find_elements(By.CSS_SELECTOR, ".search-snippet b"), [], "no markup from the page")
        w.screenshot("search-prefix")
        # A phrase still searches as a phrase.
        w.type(".search-input", '"climb the wall"')
        w.find(".search-hit[data-path='Roses.md']")
        w.wait(lambda: w.visible(".search-hit[data-path='Tulips.md']") is None, "the phrase alone")

        # A failure nobody caught shows; Escape closes it.
        w.driver.execute_script("setTimeout(() => { throw new Error('The cart lost a wheel') })")
        w.by_text(".toast[role=alert]", "The cart lost a wheel")
        w.screenshot("error-notice")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.errors() == [], "the error notice closed by Escape", timeout=5)

        # The engine's resize-loop warning is logged, never shown.
        w.driver.execute_script("""
            window.addEventListener('error', (e) => { window.__engineSaid = e.message; });
            const box = document.createElement('div');
            box.style.cssText = 'position:fixed;left:0;top:0;width:10px;height:10px';
            document.body.append(box);
            let n = 0;
            new ResizeObserver(() => { if (n++ < 3) box.style.width = (10 + n * 10) + 'px'; }).observe(box);
            setTimeout(() => box.remove(), 1500);
        """)
        w.wait(lambda: "ResizeObserver loop" in (w.driver.execute_script("return window.__engineSaid || ''")),
               "the engine's warning raised")
        time.sleep(1)
        self.assertEqual(w.errors(), [])

        # An information notice fades by itself.
        w.keys(Keys.CONTROL, "k")
        query = w.find("dialog[open] .picker-input")
        w.keys("every part")
        w.wait(lambda: query.get_attribute("value") == "every part", "the query typed")
        w.keys(Keys.ENTER)
        w.by_text(".toast[role=status]", "Every part of the program loads.")
        w.find(".toast[role=status].toast-leaving", timeout=10)
        w.wait(lambda: w.visible(".toast[role=status]") is None, "the notice gone by itself", timeout=5)
        self.assertEqual(w.errors(), [])

    def test_no_hidden_page_is_made_by_the_switcher_or_a_followed_link(self):
        vault = self.server.vault
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        folder = Path(alpha.keep_copy(vault)["localPath"])
        alpha.cmd("fs_write", {"vault": vault, "path": "Start.md", "text": "# Start\n\n[[.nimbrel/agent/x]]\n"})
        w = self.open_window(alpha)
        w.ready()
        w.find(".tree-row[data-path='Start.md']")
        hidden = folder / ".nimbrel" / "agent" / "x.md"

        # The switcher's Create with a hidden name: refused in the New page dialog's words.
        w.keys(Keys.CONTROL, "p")
        query = w.find("dialog[open] .picker-input")
        w.keys(".nimbrel/agent/x")
        w.wait(lambda: query.get_attribute("value") == ".nimbrel/agent/x", "the name typed")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "Create “.nimbrel/agent/x”")
        w.keys(Keys.ENTER)
        w.by_text(".toast[role=alert]", "cannot begin with “.”")
        w.screenshot("switcher-hidden-refused")
        self.assertIsNone(w.visible(".page-tab[data-path='.nimbrel/agent/x.md']"))
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.errors() == [], "the notice closed")

        # A Ctrl+click on the page's link to that name: refused the same way, no dialog asks.
        w.click(".tree-row[data-path='Start.md']")
        line = w.by_text(".page-pane:not([hidden]) .cm-line", ".nimbrel/agent/x")
        ActionChains(w.driver).key_down(Keys.CONTROL).click(line).key_up(Keys.CONTROL).perform()
        w.by_text(".toast[role=alert]", "cannot begin with “.”")
        self.assertIsNone(w.visible("dialog[open]"), "no dialog offers to make it")
        w.screenshot("link-hidden-refused")
        self.assertFalse(hidden.exists(), f"{hidden} made")
        self.assertEqual(sorted(p.name for p in folder.iterdir() if not p.name.startswith(".")), ["Start.md"])

    def test_the_status_bar_conflict_opens_the_conflicts_view(self):
        # A table is not merged by the server: both devices changing it makes a conflict copy.
        vault = self.server.vault
        alpha = self.copy_with(self.device("alpha"), 0, {"data.csv": "name,state\nplan,draft\n"})
        alpha.cmd("sync_now", {"vault": vault})
        bravo = self.copy_with(self.device("bravo"), 1, {})
        page = poll("the file on bravo", lambda: (bravo.cmd("sync_now", {"vault": vault}),
                                                  bravo.cmd("fs_read", {"vault": vault, "path": "data.csv"}))[1],
                    lambda p: p and p.get("text"))
        bravo.cmd("fs_write", {"vault": vault, "path": "data.csv", "text": "name,state\nplan,review\n",
                               "parentRev": page["entry"]["rev"]})
        bravo.cmd("sync_now", {"vault": vault})
        mine = alpha.cmd("fs_read", {"vault": vault, "path": "data.csv"})
        alpha.cmd("fs_write", {"vault": vault, "path": "data.csv", "text": "name,state\nplan,final\n",
                               "parentRev": mine["entry"]["rev"]})
        w = self.open_window(alpha)
        w.ready()
        w.screen("tasks")
        w.click_text(".status-button", "Sync now")
        w.by_text(".status-sync .status-link", "1 conflict")
        w.screenshot("status-conflict")
        w.click_text(".status-sync .status-link", "1 conflict")
        w.find(".screen-body[data-screen='notes']")
        w.find(".question[data-question='conflictCopies'] .conflict-copy")
        w.screenshot("conflicts-view")
        self.assertEqual(w.errors(), [])

    def quits(self, press):
        """`press` ends the program (the whole of it, not just the window)."""
        programs = self.windows[-1].programs()
        self.assertTrue(programs)
        try:
            press()
        except Exception:  # noqa: BLE001
            # The program may be gone before the driver has let go of the keys: the driver
            # then answers with an error or drops the connection. Whether it ended is what counts.
            pass

        def ended():
            for pid in programs:
                try:
                    if Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] != "Z":
                        return False
                except (OSError, IndexError):
                    continue
            return True
        poll("the program to end", ended, bool, tries=60)
        for pid in programs:
            end_process(pid)

    def test_ctrl_q_quits(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        w = self.open_window(alpha)
        w.ready()
        self.quits(lambda: w.keys(Keys.CONTROL, "q"))

    def test_ctrl_q_quits_over_the_capture_dialog(self):
        # The dialog that comes by itself (a link handed over, a file dropped) holds no key
        # that ends the program.
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha, arguments=["nimbrel://capture?url=https%3A%2F%2Fexample.org%2Fgarden"])
        w.shows_synced("Notes")
        w.find("dialog[open] input[name='url']")
        w.screenshot("capture-open-before-quit")
        self.quits(lambda: w.keys(Keys.CONTROL, "q"))

    def test_the_palette_quit_quits(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        w = self.open_window(alpha)
        w.ready()
        w.keys(Keys.CONTROL, "k")
        query = w.find("dialog[open] .picker-input")
        w.keys("quit")
        w.wait(lambda: query.get_attribute("value") == "quit", "the query typed")
        item = w.by_text("dialog[open] .picker-item[aria-selected='true']", "Quit")
        self.assertIn("Ctrl+Q", item.text)
        w.screenshot("palette-quit")
        self.quits(lambda: w.keys(Keys.ENTER))

if __name__ == "__main__":
    main()
