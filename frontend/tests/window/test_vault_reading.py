"""A vault of some thousands of pages in the real window while the screen is still reading it:
the quick switcher, opened at once on coming back to Notes, never offers to create a page that
is there (it says it is still reading the names, then finds it), and the backlinks panel says
that its list is a part while pages are still being read."""

import json
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402

FILLERS = 4000
LINKERS = 30


class VaultReading(WindowTest):
    def big_vault(self, device):
        vault = self.server.vault
        device.sign_in(self.server)
        self.root = Path(device.keep_copy(vault)["localPath"])
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            (root / "Hub Page.md").write_text("# Hub Page\n")
            for i in range(FILLERS):
                page = root / f"f{i // 100:03}" / f"note {i}.md"
                page.parent.mkdir(exist_ok=True)
                page.write_text(f"# note {i}\n\nA filler page.\n")
            # Read last: their links come in at the end of the reading.
            (root / "zz").mkdir()
            for i in range(LINKERS):
                (root / "zz" / f"linker {i}.md").write_text(f"Back to [[Hub Page]] from {i}.\n")
            device.cmd("import_run", {"vault": vault, "source": "folder", "path": folder})
        return vault

    def js(self, w, script, *args):
        return w.driver.execute_script(script, *args)

    def test_the_switcher_offers_no_create_for_a_page_there_while_names_are_read(self):
        alpha = self.device("alpha")
        self.big_vault(alpha)
        w = self.open_window(alpha)
        w.ready()
        w.find(".tree-row[data-path='f000']")

        # Notes, Tasks, Notes, and the switcher at once, before the new screen has its names.
        w.screen("tasks")
        w.click(".rail-button[data-screen='notes']")
        w.keys(Keys.CONTROL, "p")
        query = w.find("dialog[open] .picker-input")
        offered = []
        for key in "Hub Page":
            w.keys(key)
            offered.append(self.js(w, "return [...document.querySelectorAll('dialog[open] .picker-title')]"
                                      ".map((t) => t.textContent)"))
        w.wait(lambda: query.get_attribute("value") == "Hub Page", "the name typed")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "Hub Page")
        offered.append(self.js(w, "return [...document.querySelectorAll('dialog[open] .picker-title')]"
                                  ".map((t) => t.textContent)"))
        self.assertFalse([o for o in offered if any(t.startswith("Create") for t in o)], offered)
        w.screenshot("switcher-finds-the-page-there")
        w.keys(Keys.ENTER)
        w.wait(lambda: self.js(w, "return document.querySelector('.page-tab.active')?.dataset.path") == "Hub Page.md",
               "the page there opened")
        self.assertEqual(sorted(p.name for p in self.root.iterdir() if p.name.lower().startswith("hub page")),
                         ["Hub Page.md"])
        self.assertEqual(w.errors(), [])

    def test_the_backlinks_say_they_are_a_part_while_pages_are_read(self):
        alpha = self.device("alpha")
        vault = self.big_vault(alpha)
        # The hub open at the start with its backlinks in view, as a last session left it.
        prefs = json.loads((alpha.data / "prefs.json").read_text())
        prefs["notesWorkspace"] = {vault: {"tabs": [{"path": "Hub Page.md", "anchor": 0, "head": 0, "top": 0}],
                                           "active": 0, "folders": [], "info": "backlinks"}}
        alpha.write_prefs(prefs)
        w = self.open_window(alpha)
        w.ready()
        notice = w.by_text(".backlinks-panel", "Reading pages…")
        self.assertRegex(notice.text, r"Reading pages… \d+ so far")
        w.screenshot("backlinks-reading")
        shown = lambda: self.js(w, "return document.querySelectorAll('.backlinks-panel .backlink').length")  # noqa: E731
        w.wait(lambda: shown() == LINKERS and "Reading pages" not in (w.text_of(".backlinks-panel") or ""),
               "every backlink, and no notice", timeout=180)
        w.screenshot("backlinks-whole")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
