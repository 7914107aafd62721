"""Coming back to Notes from another screen in the real window: the screen reads the vault's
journal from where it left it and nothing else it had (no tree of the whole vault, no page
read again for the backlinks), and what changed meanwhile shows all the same: a task ticked on
the tasks screen, a page another program wrote into the folder, and a page another device
synced in."""

import json
from collections import Counter
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402
from test_tasks import page_cmd  # noqa: E402

FILLERS = 300
HUB = "Hub Page.md"

# Every command the page sends from now on, with its path and journal place, in window.__calls:
# counted where the page's bridge hands it to the program (the bridge itself is sealed).
COUNT_CALLS = """
const handler = window.webkit.messageHandlers.nimbrel;
handler.__post ??= handler.postMessage;
window.__calls = [];
handler.postMessage = function (message) {
  const args = JSON.parse(message.payload).args || {};
  window.__calls.push([message.name, args.path ?? null, args.sinceRev ?? null]);
  return handler.__post.call(this, message);
};
"""


class NotesReturn(WindowTest):
    def js(self, w, script, *args):
        return w.driver.execute_script(script, *args)

    def vault_with_hub(self, device):
        vault = self.server.vault
        device.sign_in(self.server)
        self.folder = Path(device.keep_copy(vault)["localPath"])
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            (root / HUB).write_text("# Hub Page\n")
            (root / "Chores.md").write_text("# Chores\n\n- [ ] Call the plumber about [[Hub Page]]\n")
            for i in range(FILLERS):
                page = root / f"f{i // 100:03}" / f"note {i}.md"
                page.parent.mkdir(exist_ok=True)
                page.write_text(f"# note {i}\n\nA filler page.\n")
            device.cmd("import_run", {"vault": vault, "source": "folder", "path": folder})
        # The hub open at the start with its backlinks in view.
        prefs = json.loads((device.data / "prefs.json").read_text())
        prefs["notesWorkspace"] = {vault: {"tabs": [{"path": HUB, "anchor": 0, "head": 0, "top": 0}],
                                           "active": 0, "folders": [], "info": "backlinks"}}
        device.write_prefs(prefs)
        return vault

    def backlinks(self, w):
        return self.js(w, "return [...document.querySelectorAll('.backlinks-panel .backlink')]"
                          ".map((b) => [b.dataset.path, b.querySelector('.backlink-context').textContent])")

    def read_whole(self, w, linkers):
        """Waits for the first reading of every page: the hub's backlinks whole."""
        w.wait(lambda: sorted(p for p, _ in self.backlinks(w)) == sorted(linkers)
               and "Reading pages" not in (w.text_of(".backlinks-panel") or ""), "the hub's backlinks, whole",
               timeout=120)

    def come_back(self, w):
        """Notes again, from the rail, with every command counted; answers them once the open
        page is back and a moment has passed for anything the return would still send."""
        self.js(w, COUNT_CALLS)
        self.js(w, "delete document.querySelector('.notes')?.dataset.restoredMs")
        w.click(".rail-button[data-screen='notes']")
        w.wait(lambda: self.js(w, "return !!document.querySelector('.notes')?.dataset.restoredMs"),
               "the workspace restored")
        w.wait(lambda: self.js(w, "return document.querySelector('.page-tab.active')?.dataset.path") == HUB,
               "the hub open again")
        time.sleep(2)
        return self.js(w, "return window.__calls")

    def assert_read_nothing_held(self, calls, changed=()):
        sent = Counter(c[0] for c in calls)
        self.assertNotIn("fs_tree", sent, sent)
        # The open page is read for its editor; a page changed meanwhile for its links.
        read = {c[1] for c in calls if c[0] == "fs_read"}
        self.assertLessEqual(read, {HUB, *changed}, f"{len(read)} pages read: {sorted(read)[:10]}…")
        journal = [c for c in calls if c[0] == "fs_changes"]
        self.assertTrue(journal, sent)
        self.assertTrue(all(c[2] > 0 for c in journal), journal)

    def two_devices(self):
        """The vault with the hub open in alpha's window, its pages read once, and bravo keeping a
        copy of it."""
        alpha, bravo = self.device("alpha"), self.device("bravo")
        vault = self.vault_with_hub(alpha)
        bravo.sign_in(self.server, index=1)
        bravo.keep_copy(vault)
        w = self.open_window(alpha)
        w.ready()
        self.read_whole(w, ["Chores.md"])
        return vault, w, bravo

    def test_a_return_to_notes_reads_nothing_it_has(self):
        alpha = self.device("alpha")
        self.vault_with_hub(alpha)
        w = self.open_window(alpha)
        w.ready()
        self.read_whole(w, ["Chores.md"])

        w.screen("tasks")
        calls = self.come_back(w)
        self.assert_read_nothing_held(calls)
        # The backlinks are whole at once: the first reading is not done again.
        self.assertEqual(self.backlinks(w), [["Chores.md", "- [ ] Call the plumber about [[Hub Page]]"]])
        self.assertNotIn("Reading pages", w.text_of(".backlinks-panel"))
        w.find(".tree-row[data-path='f000']")
        self.assertEqual(w.errors(), [])

    def test_what_changed_while_away_shows_on_return(self):
        vault, w, bravo = self.two_devices()

        w.screen("tasks")
        # The tasks screen ticks the chore on its page.
        w.by_text(".tasks-item", "Call the plumber").find_element("css selector", ".tasks-box").click()
        w.wait(lambda: "- [x] Call the plumber" in page_cmd(w, "fs_read", {"vault": vault, "path": "Chores.md"})["text"],
               "the chore ticked")
        # Another program writes a page into the folder.
        (self.folder / "Outside.md").write_text("Written elsewhere, about [[Hub Page]].\n")
        # Another device syncs one in.
        bravo.cmd("fs_write", {"vault": vault, "path": "Sent/From bravo.md",
                               "text": "Bravo on [[Hub Page]].\n", "parentRev": 0})
        bravo.cmd("sync_now", {"vault": vault})
        page_cmd(w, "sync_now", {"vault": vault})
        journaled = lambda: {c["path"] for c in page_cmd(w, "fs_changes", {"vault": vault, "sinceRev": 0})["changes"]}  # noqa: E731
        w.wait(lambda: {"Outside.md", "Sent/From bravo.md"} <= journaled(), "both pages in the journal", timeout=60)

        calls = self.come_back(w)
        self.assert_read_nothing_held(calls, {"Chores.md", "Outside.md", "Sent/From bravo.md"})
        w.wait(lambda: sorted(p for p, _ in self.backlinks(w)) == ["Chores.md", "Outside.md", "Sent/From bravo.md"],
               "the new backlinks")
        self.assertIn("- [x] Call the plumber", dict(self.backlinks(w))["Chores.md"])
        w.find(".tree-row[data-path='Outside.md']")
        w.find(".tree-row[data-path='Sent']")
        w.screenshot("changes-shown-on-return")

        # The switcher knows the names that came meanwhile.
        w.keys(Keys.CONTROL, "p")
        w.find("dialog[open] .picker-input")
        w.keys("from bravo")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "From bravo")
        w.keys(Keys.ENTER)
        w.wait(lambda: self.js(w, "return document.querySelector('.page-tab.active')?.dataset.path")
               == "Sent/From bravo.md", "the synced page open")
        self.assertEqual(w.errors(), [])

    def test_changes_while_shown_come_into_the_tree_without_listing_it_again(self):
        vault, w, bravo = self.two_devices()
        self.js(w, COUNT_CALLS)
        row = lambda path: self.js(w, "return !!document.querySelector(`.tree-row[data-path='${arguments[0]}']`)", path)  # noqa: E731

        # Typed in the window: each save is a change of the vault.
        w.click(".page-pane:not([hidden]) .cm-content")
        w.keys(Keys.CONTROL, Keys.END)
        w.keys("\nSaved from the window.")
        w.wait(lambda: "Saved from the window." in page_cmd(w, "fs_read", {"vault": vault, "path": HUB})["text"],
               "the page saved")
        # Another program writes a page into the folder.
        (self.folder / "Outside.md").write_text("Written elsewhere, about [[Hub Page]].\n")
        w.wait(lambda: row("Outside.md"), "the page written elsewhere in the tree", timeout=60)
        # Another device syncs a page in, in a folder of its own, and then takes it away.
        bravo.cmd("fs_write", {"vault": vault, "path": "Sent/From bravo.md",
                               "text": "Bravo on [[Hub Page]].\n", "parentRev": 0})
        bravo.cmd("sync_now", {"vault": vault})
        page_cmd(w, "sync_now", {"vault": vault})
        w.wait(lambda: row("Sent"), "the synced page's folder in the tree", timeout=60)
        w.wait(lambda: sorted(p for p, _ in self.backlinks(w)) == ["Chores.md", "Outside.md", "Sent/From bravo.md"],
               "the new backlinks")
        bravo.cmd("sync_now", {"vault": vault})
        bravo.cmd("fs_delete", {"vault": vault, "path": "Sent/From bravo.md"})
        bravo.cmd("sync_now", {"vault": vault})
        page_cmd(w, "sync_now", {"vault": vault})
        w.wait(lambda: not row("Sent"), "the emptied folder gone from the tree", timeout=60)

        time.sleep(1)
        sent = Counter(c[0] for c in self.js(w, "return window.__calls"))
        self.assertNotIn("fs_tree", sent, sent)
        self.assertTrue(row("Outside.md") and row("f000") and row(HUB))
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
