"""The keyboard's ways through the window, in the real window: the palette finds a screen by
its name, the quick switcher marks what matched and creates the page nothing matched, search
finds words by the start typed and marks them, notices go (errors on Escape, the others by
themselves, the engine's own warnings never shown), the status bar's conflict count opens the
conflicts view, and Ctrl+Q or the palette's Quit ends the program."""

import ctypes
import ctypes.util
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from nimbrel_window import By, Keys, WindowTest, end_process, main, tool  # noqa: E402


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
        quits(self.windows[-1], press)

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

    # Leaving keeps the last words typed -------------------------------------------------

    def typed_at_the_end(self, text):
        """A page open in the window with `text` typed at its end by the keys, its save held
        back as the last keys' save is before its delay has run out; answers the window and
        the page's file."""
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        root = Path(alpha.keep_copy(self.server.vault)["localPath"])
        alpha.cmd("fs_write", {"vault": self.server.vault, "path": "Plan.md", "text": "first line\nsecond line\n",
                               "parentRev": 0})
        w = self.open_window(alpha)
        w.ready()
        w.click(".tree-row[data-path='Plan.md']")
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.page-tab.active')?.dataset.path ?? null") == "Plan.md", "the page open")
        w.click(".page-pane:not([hidden]) .cm-content")
        w.driver.execute_script("document.querySelector('.page-pane:not([hidden])').holdSavePause(true)")
        w.keys(Keys.CONTROL, Keys.END)
        w.keys(text)
        w.wait(lambda: text in (w.driver.execute_script(
            "return document.querySelector('.page-pane:not([hidden])')?.pageText") or ""), "the text typed")
        self.assertNotIn(text, (root / "Plan.md").read_text())
        return w, root / "Plan.md"

    def test_quitting_saves_what_was_just_typed(self):
        # Ctrl+Q at once after the last key.
        w, page = self.typed_at_the_end("third line SSS")
        w.screenshot("typed-before-ctrl-q")
        self.quits(lambda: w.keys(Keys.CONTROL, "q"))
        self.assertEqual(page.read_text(), "first line\nsecond line\nthird line SSS")

    def test_the_program_told_to_quit_saves_what_was_just_typed(self):
        # The tray's Quit and the system's request to end (logging out) take the same way.
        w, page = self.typed_at_the_end("typed before the end")
        programs = w.programs()
        self.quits(lambda: [os.kill(pid, signal.SIGTERM) for pid in programs])
        self.assertEqual(page.read_text(), "first line\nsecond line\ntyped before the end")

    def test_closing_the_window_saves_what_was_just_typed(self):
        w, page = self.typed_at_the_end("typed before the close")
        ask_window_manager_close(w.device, "Nimbrel")
        poll("the text saved", page.read_text, lambda t: t.endswith("typed before the close"))
        # The program runs on with its tray; the window is gone.
        self.assertTrue(all(Path(f"/proc/{pid}").exists() for pid in w.programs()))

    def test_a_page_that_cannot_be_saved_at_quit_is_asked_about(self):
        w, page = self.typed_at_the_end("mine, typed last")
        # Another program writes the page meanwhile: the save at the quit meets the newer
        # version and holds both, so quitting would lose one.
        page.write_text("first line\nsecond line\ntheirs, written outside\n")
        w.by_text(".page-banner", "This page changed elsewhere while you were editing")
        w.keys(Keys.CONTROL, "q")
        question = w.by_text("dialog[open]", "would be lost")
        self.assertIn("“Plan”", question.text)
        w.screenshot("quit-asks-about-the-unsaved-page")
        w.click(button_of(w, "would be lost", "Cancel"))
        w.wait(lambda: not any("would be lost" in d.text for d in w.driver.find_elements(By.CSS_SELECTOR, "dialog[open]")),
               "the question gone")
        self.assertTrue(all(Path(f"/proc/{pid}").exists() for pid in w.programs()), "still running")
        self.assertIn("mine, typed last", w.driver.execute_script(
            "return document.querySelector('.page-pane:not([hidden])')?.pageText"))
        w.keys(Keys.CONTROL, "q")
        w.by_text("dialog[open]", "would be lost")
        self.quits(lambda: w.click(button_of(w, "would be lost", "Quit anyway")))
        self.assertEqual(page.read_text(), "first line\nsecond line\ntheirs, written outside\n")


def quits(w, press):
    """`press` ends the program of window `w` (the whole of it, not just the window)."""
    programs = w.programs()
    assert programs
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


def button_of(w, words, label):
    """The button `label` of the open dialog that says `words` (others may be open under it)."""
    def look():
        for dialog in w.driver.find_elements(By.CSS_SELECTOR, "dialog[open]"):
            if words in dialog.text:
                for button in dialog.find_elements(By.CSS_SELECTOR, "button"):
                    if button.text == label:
                        return button
        return None
    return w.wait(look, f"the {label} button of the dialog saying {words!r}")


def ask_window_manager_close(device, title):
    """What a window manager sends when its close button is clicked: WM_DELETE_WINDOW to the
    window of that title, through Xlib itself (the test display runs no window manager)."""
    found = subprocess.run([tool("xdotool"), "search", "--onlyvisible", "--name", f"^{title}$"],
                           env=device.environment(), capture_output=True, text=True, timeout=30)
    window = int(found.stdout.split()[0])
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x.XOpenDisplay(os.environ["DISPLAY"].encode())
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


if __name__ == "__main__":
    main()
