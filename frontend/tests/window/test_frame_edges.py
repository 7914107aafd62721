"""Small edges of the frame in the real window: the toolkit's tooltip taken down by a menu
that opens under it and by a click, so that the next icon takes its click, Quit from the welcome, sharing reached from the notes screen, names
that would hide a page refused, and the graph showing what "Find a page" finds."""

import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import WAIT, Keys, WindowTest, main, tool  # noqa: E402
from test_tasks import page_cmd  # noqa: E402
from selenium.common.exceptions import WebDriverException  # noqa: E402



def popups(device):
    """The override-redirect windows mapped on the display now (the toolkit's tooltips and
    pop-ups), by id."""
    tree = subprocess.run([tool("xwininfo"), "-root", "-children"], env=device.environment(),
                          capture_output=True, text=True, check=True, timeout=30).stdout
    found = set()
    for line in tree.splitlines():
        parts = line.split()
        if not parts or not parts[0].startswith("0x"):
            continue
        info = subprocess.run([tool("xwininfo"), "-id", parts[0]], env=device.environment(),
                              capture_output=True, text=True, timeout=30).stdout
        if "Map State: IsViewable" in info and "Override Redirect State: yes" in info:
            found.add(parts[0])
    return found


class FrameEdges(WindowTest):
    def open_plans(self):
        """A device with a copy of the vault holding one page, Plans.md, in its window."""
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        alpha.cmd("fs_write", {"vault": self.server.vault, "path": "Plans.md", "text": "# Plans\n"})
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        return alpha, w

    def test_a_menu_takes_down_the_tooltip_under_a_still_pointer(self):
        alpha, w = self.open_plans()
        w.find(".tree-row[data-path='Plans.md']")
        before = popups(alpha)
        # The real pointer rests on a page of the tree until the toolkit shows its title.
        x, y = w.on_screen(".tree-row[data-path='Plans.md']")
        subprocess.run([tool("xdotool"), "mousemove", "--sync", str(x - 5), str(y), "sleep", "0.2",
                        "mousemove", "--sync", str(x), str(y)], env=alpha.environment(), check=True, timeout=30)
        w.wait(lambda: popups(alpha) - before, "the tooltip of the page under the pointer")
        w.screenshot("tooltip-shown")
        # The real right button opens the page's menu; the pointer does not move.
        subprocess.run([tool("xdotool"), "click", "3"], env=alpha.environment(), check=True, timeout=30)
        w.find(".context-menu[role=menu]")
        w.wait(lambda: not (popups(alpha) - before), "the tooltip taken down with the menu open")
        # The pointer edges along the page's row, beside the menu: the toolkit would show the
        # row's title again, above the menu.
        subprocess.run([tool("xdotool"), "mousemove", "--sync", str(x - 4), str(y), "sleep", "0.3",
                        "mousemove", "--sync", str(x - 8), str(y)], env=alpha.environment(), check=True, timeout=30)
        time.sleep(2)
        self.assertTrue(w.visible(".context-menu[role=menu]"))
        self.assertFalse(popups(alpha) - before, "a tooltip came back over the menu")
        w.screenshot("menu-without-tooltip")
        self.assertEqual(w.errors(), [])

    def test_a_click_takes_down_the_tooltip_and_the_next_icon_takes_its_click(self):
        alpha, w = self.open_plans()
        env = alpha.environment()
        first, second = w.driver.execute_script("""
            const b = [...document.querySelectorAll('.rail-button[data-screen]')];
            const at = b.findIndex((x) => x.dataset.screen === 'tasks');
            return [b[at].dataset.screen, b[at + 1].dataset.screen]""")
        before = popups(alpha)
        # The real pointer rests on a rail icon until the toolkit shows its title, then clicks.
        x, y = w.on_screen(f".rail-button[data-screen='{first}']")
        subprocess.run([tool("xdotool"), "mousemove", "--sync", str(x), str(y - 5), "sleep", "0.2",
                        "mousemove", "--sync", str(x), str(y)], env=env, check=True, timeout=30)
        w.wait(lambda: popups(alpha) - before, "the tooltip of the icon under the pointer")
        w.screenshot("rail-tooltip-shown")
        subprocess.run([tool("xdotool"), "click", "1"], env=env, check=True, timeout=30)
        w.find(f".screen-body[data-screen='{first}']")
        w.wait(lambda: not (popups(alpha) - before), "the tooltip taken down by the click")
        # A hand never rests quite still: the pointer edges within the icon after the click,
        # and the toolkit would show its title again, over the next icon.
        subprocess.run([tool("xdotool"), "mousemove", "--sync", str(x + 2), str(y), "sleep", "0.2",
                        "mousemove", "--sync", str(x + 3), str(y + 1)], env=env, check=True, timeout=30)
        time.sleep(2)
        self.assertFalse(popups(alpha) - before, "the tooltip came back after the click")
        w.screenshot("rail-tooltip-gone")
        # The next icon, straight below, takes the next click.
        x, y = w.on_screen(f".rail-button[data-screen='{second}']")
        subprocess.run([tool("xdotool"), "mousemove", "--sync", str(x), str(y), "click", "1"], env=env, check=True,
                       timeout=30)
        w.find(f".screen-body[data-screen='{second}']")
        self.assertEqual(w.errors(), [])

    def test_quit_sharing_hidden_names_and_the_graphs_find(self):
        alpha, w = self.open_plans()

        # Sharing has a place of its own in the notes screen.
        w.click(".tree-tools [data-action='share']")
        w.wait(lambda: w.visible("dialog[open] .share-members"), "the sharing dialog")
        w.screenshot("sharing-from-notes")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: not w.visible("dialog[open]"), "the sharing dialog closed")

        # A new page whose name would hide it from the tree is refused in the dialog.
        w.click(".tree-tools [data-action='new-page']")
        w.type("dialog[open] input", ".nimbrel/jobs")
        w.keys(Keys.ENTER)
        w.by_text("dialog[open] [role=alert]", "cannot begin with “.”")
        w.screenshot("hidden-name-refused")
        w.keys(Keys.ESCAPE)
        self.assertNotIn(".nimbrel/jobs.md", [e["path"] for e in page_cmd(w, "fs_tree", {"vault": self.server.vault})])

        # What "Find a page" finds is highlighted in the graph too; Enter opens it.
        w.screen("graph")
        w.type(".graph-search", "plan")
        w.wait(lambda: w.driver.execute_script(
            "const c = document.querySelector('.graph-canvas'); return !!c && 'focusX' in c.dataset"),
            "the page found highlighted in the graph")
        self.assertEqual(w.driver.execute_script(
            "return document.querySelector(\".graph-page[aria-current='true']\")?.dataset.path"), "Plans.md")
        w.screenshot("graph-find")
        w.keys(Keys.ENTER)
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.rail-button[aria-current=page]').dataset.screen") == "notes",
            "the found page opened in the notes")
        self.assertEqual(w.errors(), [])

    def test_quit_from_the_welcome(self):
        alpha = self.device("alpha")
        w = self.open_window(alpha)
        w.find(".welcome-step", timeout=WAIT)
        started = w.programs()
        self.assertTrue(started)
        try:
            w.keys(Keys.CONTROL, "q")
        except WebDriverException:
            pass  # the program may end before the driver hears the keys were sent
        w.wait(lambda: not any(Path(f"/proc/{pid}").exists() for pid in started), "the program ended by Ctrl+Q")


if __name__ == "__main__":
    main()
