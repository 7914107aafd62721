"""Many open pages in the real window, by real clicks: a saved workspace of more tabs than the
strip shows comes back with the active tab in view, every tab and its close button take a
click (low on the tab too, where a scrollbar would lie), a tab cut by the strip's edge is
chosen and shown by a click on what shows of it, never closed, the tabs a start left unopened are
listed with the others and open when chosen, and the saved workspace keeps them all."""

import json
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from nimbrel_window import Keys, WindowTest, main  # noqa: E402

PAGES = [f"Pages/Page {i:03}.md" for i in range(1, 151)]
# What a start opens at most, around the active tab; the others stay in the workspace.
OPENED = 100


class Tabs(WindowTest):
    def js(self, w, script, *args):
        return w.driver.execute_script(script, *args)

    def tabs(self, w):
        return self.js(w, "return [...document.querySelectorAll('.page-tab')].map((t) => t.dataset.path)")

    def active(self, w):
        return self.js(w, "return document.querySelector('.page-tab.active')?.dataset.path ?? null")

    def in_view(self, w, path):
        """Whether the tab lies wholly inside the strip's visible width."""
        return self.js(w, """
            const tab = [...document.querySelectorAll('.page-tab')].find((t) => t.dataset.path === arguments[0]);
            if (!tab) return false;
            const s = document.querySelector('.page-tabs').getBoundingClientRect(), r = tab.getBoundingClientRect();
            return r.left >= s.left - 1 && r.right <= s.right + 1""", path)

    def tab(self, w, path, part):
        return w.find(f".page-tab[data-path='{path}'] .{part}")

    def click_low(self, w, element):
        """A real click three pixels above the element's lower edge."""
        w.wait(lambda: element.size["height"] > 8 and element.size["width"] > 8, "the tab drawn at a size one can click")
        ActionChains(w.driver).move_to_element_with_offset(element, 0, element.size["height"] // 2 - 3).click().perform()

    def test_many_tabs_all_take_clicks_and_the_active_one_shows(self):
        vault = self.server.vault
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(vault)
        with tempfile.TemporaryDirectory() as folder:
            for path in PAGES:
                target = Path(folder) / path
                target.parent.mkdir(parents=True, exist_ok=True)
                target.write_text(f"# {Path(path).stem}\n\nThe text of {path}.\n")
            alpha.cmd("import_run", {"vault": vault, "source": "folder", "path": folder})
        # The workspace a long session left: every page open, the last one active.
        prefs = json.loads((alpha.data / "prefs.json").read_text())
        prefs["notesWorkspace"] = {vault: {"tabs": [{"path": p, "anchor": 0, "head": 0, "top": 0} for p in PAGES],
                                           "active": len(PAGES) - 1, "folders": ["Pages"], "info": "outline"}}
        alpha.write_prefs(prefs)

        w = self.open_window(alpha)
        w.ready()
        w.wait(lambda: self.js(w, "return !!document.querySelector('.notes')?.dataset.restoredMs"), "the workspace restored")
        last = PAGES[-1]
        self.assertEqual(self.tabs(w), PAGES[-OPENED:])
        self.assertEqual(self.active(w), last)
        self.assertTrue(self.js(w, "const s = document.querySelector('.page-tabs'); return s.scrollWidth > s.clientWidth"),
                        "more tabs than the strip shows")
        w.wait(lambda: self.in_view(w, last), "the active tab scrolled into view")
        w.screenshot("restored-last-active")

        # A tab far to the left, clicked low: the strip scrolls to it and it shows its page.
        far = PAGES[-OPENED + 2]
        title = self.tab(w, far, "page-tab-title")
        self.js(w, "arguments[0].scrollIntoView({inline: 'nearest', block: 'nearest'})", title)
        self.click_low(w, title)
        w.wait(lambda: self.active(w) == far, "the far tab active")
        w.wait(lambda: "The text of Pages/Page 053.md" in (self.js(w, "return document.querySelector('.page-pane:not([hidden])')?.pageText") or ""),
               "its page shown")

        # Back to the last tab by a click low on it, then its × by a click low on that.
        title = self.tab(w, last, "page-tab-title")
        self.js(w, "arguments[0].scrollIntoView({inline: 'nearest', block: 'nearest'})", title)
        self.click_low(w, title)
        w.wait(lambda: self.active(w) == last, "the last tab active again")
        self.click_low(w, self.tab(w, last, "page-tab-close"))
        w.wait(lambda: last not in self.tabs(w), "the last tab closed")
        w.wait(lambda: self.active(w) == PAGES[-2], "its neighbour active")
        w.wait(lambda: self.in_view(w, PAGES[-2]), "the new active tab in view")
        w.screenshot("last-closed")

        # A tab cut by the strip's left edge shows only the end of it, its ×: a real click on
        # that sliver chooses the tab and scrolls it into view, and closes nothing.
        cut = PAGES[-10]
        tab = w.find(f".page-tab[data-path='{cut}']")
        strip = w.find(".page-tabs")
        self.js(w, "arguments[1].scrollLeft = arguments[0].offsetLeft + arguments[0].offsetWidth - 8", tab, strip)
        self.assertEqual(self.js(w, """
            const s = arguments[0].getBoundingClientRect();
            return document.elementFromPoint(s.left + 3, s.top + s.height / 2)?.closest('.page-tab-close')
              ?.closest('.page-tab')?.dataset.path ?? null""", strip), cut, "the sliver at the edge is the tab's ×")
        w.screenshot("tab-cut-at-left-edge")
        ActionChains(w.driver).move_to_element_with_offset(strip, -strip.size["width"] // 2 + 3, 0).click().perform()
        w.wait(lambda: self.active(w) == cut, "the cut tab chosen")
        w.wait(lambda: self.in_view(w, cut), "the cut tab scrolled into view")
        self.assertIn(cut, self.tabs(w), "the cut tab still open")
        self.assertEqual(len(self.tabs(w)), OPENED - 1)
        w.screenshot("cut-tab-chosen")

        # The list beside the strip holds the tabs the start did not open; one chosen opens.
        w.click(".page-tabs-all")
        w.find("dialog[open] .picker-input")
        w.wait(lambda: len(w.driver.find_elements("css selector", "dialog[open] .picker-item")) == len(PAGES) - 1,
               "every tab listed")
        w.type("dialog[open] .picker-input", "Page 003")
        item = w.by_text("dialog[open] .picker-item", "Page 003")
        self.assertIn("not opened yet", item.text)
        w.screenshot("all-tabs-list")
        w.keys(Keys.ENTER)
        w.wait(lambda: self.active(w) == PAGES[2], "the chosen tab open and active")
        w.wait(lambda: self.in_view(w, PAGES[2]), "the chosen tab in view")

        # The saved workspace holds every tab still open or kept; the one opened from the list
        # went to the strip's end, as any page opened does.
        def saved():
            stored = json.loads((alpha.data / "prefs.json").read_text()).get("notesWorkspace", {}).get(vault, {})
            return [t["path"] for t in stored.get("tabs", [])], stored.get("active")
        kept = PAGES[:2] + PAGES[3:-1] + [PAGES[2]]
        w.wait(lambda: saved() == (kept, len(kept) - 1), "the workspace saved with every tab")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
