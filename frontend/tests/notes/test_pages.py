"""The notes in the real window, driven by clicks and keys: a page written and found, on the
other device too; a rename that rewrites a link in another page; a save that meets a newer
version; a conflict copy answered in the conflicts view; deletes made outside held and brought
back; names of every kind through the dialogs, the completion and the page."""

import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "window"))
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from nimbrel_window import Keys, WindowTest, main  # noqa: E402

EDITOR = ".page-pane:not([hidden]) .cm-content"


def poll(what, fetch, ok, tries=60, pause=0.5):
    """Asks `fetch` until `ok` holds of its answer (a bounded number of times)."""
    last = None
    for _ in range(tries):
        last = fetch()
        if ok(last):
            return last
        time.sleep(pause)
    raise AssertionError(f"{what}: last answer {last!r}")


class Notes(WindowTest):
    def copy_with(self, device, index, pages):
        """A signed-in device with a synced copy of the fake server's vault holding `pages`."""
        device.sign_in(self.server, index=index)
        device.cmd("vaults_list")  # the list is fetched first, as the window does
        device.copy_root = Path(device.cmd("vault_add_copy", {"vault": self.server.vault})["localPath"])
        for path, text in pages.items():
            device.cmd("fs_write", {"vault": self.server.vault, "path": path, "text": text, "parentRev": 0})
        if pages:
            device.cmd("sync_now", {"vault": self.server.vault})
        return device

    def read(self, device, path):
        try:
            return device.cmd("fs_read", {"vault": self.server.vault, "path": path}).get("text")
        except AssertionError:
            return None

    def open_notes(self, device):
        w = self.open_window(device)
        w.ready()
        w.find(".screen-body[data-screen='notes'] .tree")
        # The driver reads no text from a clipped one-line name: the page's own text counts.
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.vault-name')?.textContent") == "Notes", "the vault's name")
        return w

    def editor_text(self, w):
        return w.driver.execute_script(
            "const p = document.querySelector('.page-pane:not([hidden])'); return p ? p.pageText ?? null : null")

    def open_page(self, w, path):
        w.click(f".tree-row[data-path='{path}']")
        w.find(f".page-tab.active[data-path='{path}']")
        return w.find(EDITOR)

    def text(self, w, selector):
        return w.driver.execute_script(
            "return document.querySelector(arguments[0])?.textContent ?? ''", selector)

    def save_state(self, w):
        return w.driver.execute_script("return document.querySelector('.save-state')?.dataset.state")

    def saved(self, w):
        # Read by the page's script: the banner is drawn anew on every change of state.
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.save-state')?.dataset.state") == "saved", "the page to be saved")

    def test_write_a_page_find_it_and_see_it_on_the_other_device(self):
        alpha = self.copy_with(self.device("alpha"), 0, {"Welcome.md": "# Welcome\n"})
        w = self.open_notes(alpha)
        w.find(".tree-row[data-path='Welcome.md']")
        w.screenshot("notes-tree")

        w.click(".tree-tools [data-action='new-page']")
        w.type("dialog[open] input", "Shopping")
        w.screenshot("new-page-dialog")
        w.keys(Keys.ENTER)
        w.find(".page-tab.active[data-path='Shopping.md']")
        w.find(EDITOR)
        # Enter after a task line starts another task, as Markdown editors do; on the empty
        # one it first leaves a blank line, then ends the list, so the link is a line of its own.
        w.keys("# Shopping", Keys.ENTER, "- [ ] zebrafruit from the market", Keys.ENTER, Keys.ENTER, Keys.ENTER,
               "See [[Welc")
        w.find(".cm-tooltip-autocomplete")
        # The outline follows the typing a moment later.
        w.by_text(".outline button", "Shopping")
        w.screenshot("wiki-link-completion")
        w.keys(Keys.ENTER)
        self.saved(w)
        w.wait(lambda: "[[Welcome]]" in (self.editor_text(w) or ""), "the completed link")
        self.assertIn("- [ ] zebrafruit from the market\n\nSee [[Welcome]]", self.editor_text(w))
        self.assertNotIn("- [ ] See", self.editor_text(w))
        w.by_text(".outline button", "Shopping")
        w.screenshot("page-written")

        # Ticked in place: the box on the task line.
        w.click(".cm-task-box")
        w.wait(lambda: "- [x] zebrafruit" in (self.editor_text(w) or ""), "the task ticked")
        self.saved(w)

        w.click(".panel-tab[data-tab='search']")
        w.type(".search-input", "zebrafruit")
        hit = w.by_text(".search-hit", "Shopping")
        self.assertIn("zebrafruit", hit.text)
        w.screenshot("search-results")

        # The result rows are kept from one query to the next: each shows its own page and
        # opens it, and none is left over from a longer list before.
        w.type(".search-input", "welcome")
        hit = w.by_text(".search-hit[data-path='Welcome.md']", "Welcome")
        hit.click()
        w.find(".page-tab.active[data-path='Welcome.md']")
        w.click(".panel-tab[data-tab='search']")
        w.type(".search-input", "zebrafruit")
        w.wait(lambda: w.driver.execute_script(
            "const r = document.querySelector('.search-results');"
            "return r.dataset.query === 'zebrafruit' ? [...r.querySelectorAll('.search-hit')].map((b) => b.dataset.path) : null")
            == ["Shopping.md"], "one row, for the one page holding the word")
        w.click(".search-hit")
        w.find(".page-tab.active[data-path='Shopping.md']")
        w.wait(lambda: "zebrafruit" in (self.editor_text(w) or ""), "the page found opened")

        # The other device's copy gets it through the server.
        w.click_text(".status-button", "Sync now")
        bravo = self.copy_with(self.device("bravo"), 1, {})
        text = poll("the page on bravo",
                    lambda: (bravo.cmd("sync_now", {"vault": self.server.vault}), self.read(bravo, "Shopping.md"))[1],
                    lambda t: t is not None and "zebrafruit" in t)
        self.assertIn("- [x] zebrafruit from the market", text)
        self.assertIn("[[Welcome]]", text)
        w.screenshot("after-sync")
        self.assertEqual(w.errors(), [])

    def new_page_dialog(self, w, name):
        w.click(".tree-tools [data-action='new-page']")
        return w.type("dialog[open] input", name)

    def on_disk(self, device, path):
        """The file as the window's copy holds it (a headless read waits for the window's lock)."""
        at = device.copy_root / path
        return at.read_text() if at.exists() else None

    def active(self, w, path):
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.page-tab.active')?.dataset.path ?? null") == path, f"{path} open")

    def test_names_with_dots_hashes_marks_and_decomposed_letters(self):
        alpha = self.copy_with(self.device("alpha"), 0, {
            "Caf\u00e9.md": "# Café\n",
            "Old v1.0": "made before a page's name always got its ending\n",
            "Trip.md": "# Trip\n\nSee [[holiday\u202Egnp.exe]] and ![[map\u202Egnp.png]]\n",
        })
        w = self.open_notes(alpha)

        # A name with a dot makes a page that takes what is typed into it.
        self.new_page_dialog(w, "Plan v2.1")
        w.keys(Keys.ENTER)
        self.active(w, "Plan v2.1.md")
        w.find(EDITOR)
        w.keys("typed into the page")
        self.saved(w)
        self.assertEqual(self.on_disk(alpha, "Plan v2.1.md"), "typed into the page")
        self.assertIsNone(self.on_disk(alpha, "Plan v2.1"))

        # A file the old rule made opens in the editor too.
        self.open_page(w, "Old v1.0")
        w.wait(lambda: "made before" in (self.editor_text(w) or ""), "the old file's text in the editor")

        # The same name in decomposed form is the page that is there already.
        self.new_page_dialog(w, "Cafe\u0301")
        w.keys(Keys.ENTER)
        w.by_text("dialog[open] .name-error", "“Café” is there already.")
        w.screenshot("new-page-decomposed-there-already")
        # Too long a name says so beside it as it is typed, in bytes.
        w.type("dialog[open] input", "\u65e5" * 85)
        w.by_text("dialog[open] .name-notes", "at most 255 bytes; this one holds 258 with “.md”")
        w.screenshot("new-page-too-long")
        w.keys(Keys.ENTER)
        w.by_text("dialog[open] .name-error", "at most 255 bytes")

        # A name no wiki link can hold is taken, and the dialog says how it will be linked.
        w.type("dialog[open] input", "Q&A #3")
        w.by_text("dialog[open] .name-notes", "A wiki link cannot name a page with “#”")
        w.screenshot("new-page-not-for-a-wiki-link")
        w.keys(Keys.ENTER)
        self.active(w, "Q&A #3.md")

        # The completion links it by its path, and the link followed reaches it.
        self.open_page(w, "Plan v2.1.md")
        w.keys(Keys.CONTROL, Keys.END)
        w.keys(Keys.ENTER, "Answers: [[Q&A")
        w.by_text(".cm-tooltip-autocomplete li", "Q&A #3")
        w.screenshot("completion-for-a-hash")
        for _ in range(5):  # "Q&A #3" is the only page of that name: the first offered
            if w.driver.execute_script(
                    "return document.querySelector('.cm-tooltip-autocomplete li[aria-selected]')?.textContent ?? ''"
            ).startswith("Q&A #3"):
                break
            w.keys(Keys.DOWN)
        w.keys(Keys.ENTER)
        w.wait(lambda: "Answers: [Q&A #3](Q&A%20%233.md)" in (self.editor_text(w) or ""), "the Markdown link")
        self.saved(w)

        # Renamed, the page keeps its link: the rename rewrites it as it does any link.
        w.click(".tree-row[data-path='Q&A #3.md']")
        w.keys(Keys.F2)
        w.type("dialog[open] input", "Q&A #4")
        w.by_text("dialog[open] .name-notes", "A wiki link cannot name a page with “#”")
        w.keys(Keys.ENTER)
        w.find(".tree-row[data-path='Q&A #4.md']")
        poll("the link rewritten", lambda: self.on_disk(alpha, "Plan v2.1.md"), lambda t: t and "(Q&A%20%234.md)" in t)
        self.open_page(w, "Plan v2.1.md")
        w.wait(lambda: "(Q&A%20%234.md)" in (self.editor_text(w) or ""), "the rewritten link in the editor")
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        w.keys(Keys.LEFT, Keys.LEFT)
        w.keys(Keys.ALT, Keys.ENTER)
        self.active(w, "Q&A #4.md")
        w.screenshot("hash-link-followed")

        # A link's direction control is drawn as a mark, not obeyed.
        self.open_page(w, "Trip.md")
        w.wait(lambda: len(w.driver.find_elements("css selector", f"{EDITOR} .cm-hidden-mark")) == 2, "the marks")
        line = w.by_text(f"{EDITOR} .cm-line", "See")
        self.assertIn("holiday[U+202E]gnp.exe", line.text)
        self.assertIn("map[U+202E]gnp.png", line.text)
        w.screenshot("link-direction-mark")

        # Moving a page into a folder the tree hides is refused in the New page dialog's words.
        row = w.find(".tree-row[data-path='Plan v2.1.md']")
        ActionChains(w.driver).context_click(row).perform()
        w.click(".context-menu [data-action='move']")
        w.type("dialog[open] input", ".nimbrel/agent")
        w.keys(Keys.ENTER)
        w.by_text("dialog[open] .name-error", "A name cannot begin with “.”")
        w.screenshot("move-into-hidden-folder-refused")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible("dialog[open]") is None, "the dialog closed")
        self.assertIsNone(self.on_disk(alpha, ".nimbrel/agent/Plan v2.1.md"))
        self.assertEqual(self.on_disk(alpha, "Plan v2.1.md"), "typed into the page\nAnswers: [Q&A #3](Q&A%20%234.md)")
        self.assertEqual(w.errors(), [])

    def test_rename_rewrites_the_link_in_another_page(self):
        alpha = self.copy_with(self.device("alpha"), 0, {
            "Projects/Target.md": "# Target\n",
            "Index.md": "Work on [[Target]] today.\n",
        })
        w = self.open_notes(alpha)
        w.click(".tree-row[data-path='Projects']")
        w.find(".tree-row[data-path='Projects/Target.md']")
        self.open_page(w, "Projects/Target.md")
        w.click(".panel-tab[data-tab='backlinks']")
        w.by_text(".backlink", "Index")
        w.screenshot("backlinks")

        # Keyboard: F2 renames the open page.
        w.keys(Keys.F2)
        w.type("dialog[open] input", "Goal")
        w.screenshot("rename-dialog")
        w.keys(Keys.ENTER)
        w.find(".tree-row[data-path='Projects/Goal.md']")
        w.find(".page-tab.active[data-path='Projects/Goal.md']")
        self.open_page(w, "Index.md")
        w.wait(lambda: "[[Goal]]" in (self.editor_text(w) or ""), "the link rewritten")
        w.screenshot("link-rewritten")

        self.assertEqual(w.errors(), [])

    def test_a_rename_of_a_much_linked_page_says_how_far_it_has_gone(self):
        # 20 pages linking the hub among 40.
        pages = {f"page {i}.md": f"Page {i}." + (" Back to [[Hub]].\n" if i % 2 == 0 else "\n") for i in range(40)}
        alpha = self.copy_with(self.device("alpha"), 0, {"Hub.md": "# Hub\n", **pages})
        w = self.open_notes(alpha)
        self.open_page(w, "Hub.md")
        w.keys(Keys.F2)
        w.type("dialog[open] input", "Centre")
        # What the dialog says while the rename runs, each change kept.
        w.driver.execute_script(
            "const n = document.querySelector('dialog[open] .name-notes'); window.__said = [];"
            "new MutationObserver(() => window.__said.push(n.textContent)).observe(n, {childList: true, characterData: true, subtree: true});")
        w.keys(Keys.ENTER)
        w.find(".tree-row[data-path='Centre.md']")
        said = w.driver.execute_script("return window.__said")
        self.assertIn("Reading the pages… 41 of 41", said)
        self.assertIn("Rewriting the links… 20 of 20", said)
        self.assertTrue(any(t.startswith("Rewriting the links… ") and not t.endswith(" 20 of 20") for t in said), said)
        self.assertEqual((alpha.copy_root / "page 0.md").read_text(), "Page 0. Back to [[Centre]].\n")
        w.screenshot("rename-of-a-much-linked-page")
        self.assertEqual(w.errors(), [])

    def test_a_save_that_meets_a_newer_version_keeps_both(self):
        vault = self.server.vault
        alpha = self.copy_with(self.device("alpha"), 0, {"Doc.md": "line one\nline two\n"})
        bravo = self.copy_with(self.device("bravo"), 1, {})
        page = poll("the page on bravo", lambda: bravo.cmd("fs_read", {"vault": vault, "path": "Doc.md"}),
                    lambda p: p and p.get("text"))
        w = self.open_notes(alpha)
        self.open_page(w, "Doc.md")
        w.wait(lambda: "line one" in (self.editor_text(w) or ""), "the page")
        # Typing saves after a pause; held here, the edits stay unsaved however slowly the
        # machine lets the keys in, as a person's do while the other version arrives.
        w.driver.execute_script("document.querySelector('.page-pane:not([hidden])').holdSavePause(true)")
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.HOME)
        w.keys("alpha was here ")
        w.wait(lambda: self.editor_text(w).startswith("alpha was here line one"), "the typed text")
        self.assertEqual(self.save_state(w), "dirty")
        # The other device changes the page meanwhile.
        bravo.cmd("fs_write", {"vault": vault, "path": "Doc.md", "text": "line one\nline two\nfrom bravo\n",
                               "parentRev": page["entry"]["rev"]})
        bravo.cmd("sync_now", {"vault": vault})

        # Sync now, the focus left in the page; a press while a cycle already runs may add
        # none, so it is pressed again until the other version has arrived.
        flagged = "return !!document.querySelector('.page-banner')?.textContent.includes('changed elsewhere while you were editing')"
        for _ in range(12):
            w.keys(Keys.CONTROL, Keys.SHIFT, "s")
            try:
                w.wait(lambda: w.driver.execute_script(flagged), "the page flagged", timeout=10)
                break
            except AssertionError:
                continue
        else:
            raise AssertionError("the page was never flagged as changed elsewhere")
        self.assertEqual(self.save_state(w), "dirty")
        self.assertNotIn("from bravo", self.editor_text(w), "unsaved edits are not replaced")
        w.screenshot("flagged-while-editing")

        # The save key: the write names the revision the edits were made from, which the
        # store refuses as stale; both versions are held for the person to choose.
        w.keys(Keys.CONTROL, "s")
        w.find("dialog[open] .merge-grid")
        w.find(".page-banner[data-state='conflict']")
        w.screenshot("merge-dialog")
        mine = w.driver.execute_script("return document.querySelector('dialog[open] .merge-mine .merge-text').value")
        theirs = w.driver.execute_script("return document.querySelector('dialog[open] .merge-theirs .merge-text').value")
        self.assertEqual(mine, "alpha was here line one\nline two\n")
        self.assertEqual(theirs, "line one\nline two\nfrom bravo\n")
        merged = w.driver.execute_script("return document.querySelector('dialog[open] .merge-result').value")
        self.assertEqual(merged, "alpha was here line one\nline two\nfrom bravo\n")
        w.click("dialog[open] [data-choice='merged']")
        self.saved(w)
        w.wait(lambda: self.editor_text(w) == merged, "the merged text in the editor")
        w.screenshot("merged-saved")
        w.keys(Keys.CONTROL, Keys.SHIFT, "s")
        poll("bravo to get the merged page",
             lambda: (bravo.cmd("sync_now", {"vault": vault}), self.read(bravo, "Doc.md"))[1],
             lambda t: t == merged)
        self.assertEqual(w.errors(), [])

    def test_a_conflict_copy_answered_in_the_conflicts_view(self):
        # Text pages are merged by the server; a table is not, so both changing it makes a copy.
        vault = self.server.vault
        alpha = self.copy_with(self.device("alpha"), 0, {"data.csv": "name,state\nplan,draft\n"})
        bravo = self.copy_with(self.device("bravo"), 1, {})
        page = poll("the file on bravo", lambda: bravo.cmd("fs_read", {"vault": vault, "path": "data.csv"}),
                    lambda p: p and p.get("text"))
        bravo.cmd("fs_write", {"vault": vault, "path": "data.csv", "text": "name,state\nplan,review\n",
                               "parentRev": page["entry"]["rev"]})
        bravo.cmd("sync_now", {"vault": vault})
        mine = alpha.cmd("fs_read", {"vault": vault, "path": "data.csv"})
        alpha.cmd("fs_write", {"vault": vault, "path": "data.csv", "text": "name,state\nplan,final\n",
                               "parentRev": mine["entry"]["rev"]})
        w = self.open_notes(alpha)
        w.click_text(".status-button", "Sync now")
        w.find(".tree-row[data-path^='data (conflict from ']")
        w.screenshot("conflict-copy-in-tree")
        w.click(".panel-tab[data-tab='conflicts']")
        w.find(".question[data-question='conflictCopies'] .conflict-copy")
        w.screenshot("conflicts-view")
        w.click(".conflict-copy [data-choice='compare']")
        w.find("dialog[open] .merge-grid")
        w.screenshot("conflict-compare")
        w.click("dialog[open] [data-choice='mine']")
        w.wait(lambda: w.visible(".conflict-copy") is None, "the conflict copy settled")
        w.click(".panel-tab[data-tab='files']")
        w.wait(lambda: w.visible(".tree-row[data-path^='data (conflict from ']") is None, "the copy gone from the tree")
        # The answer is the user's own: the tab and the status bar follow it without a press.
        w.wait(lambda: self.text(w, ".panel-tab[data-tab='conflicts']") == "Conflicts", "the tab without a count", timeout=10)
        w.wait(lambda: "conflict" not in self.text(w, ".status-sync"), "the status bar without the conflict", timeout=10)
        w.screenshot("conflict-settled")
        w.click_text(".status-button", "Sync now")
        poll("bravo to get the chosen version",
             lambda: (bravo.cmd("sync_now", {"vault": vault}), self.read(bravo, "data.csv"))[1],
             lambda t: t is not None and "final" in t)
        self.assertEqual(w.errors(), [])

    def test_a_click_held_while_the_tree_changes_still_opens_the_page(self):
        alpha = self.copy_with(self.device("alpha"), 0, {"A note.md": "# A note\n", "B note.md": "# B\n"})
        w = self.open_notes(alpha)
        row = w.find(".tree-row[data-path='A note.md']")
        w.driver.execute_script("arguments[0].dataset.pressed = 'yes'", row)
        ActionChains(w.driver).move_to_element(row).click_and_hold().perform()
        # Another program writes a page between the press and the release: the rows are drawn
        # again under the held button.
        (alpha.copy_root / "C note.md").write_text("# C\n")
        w.find(".tree-row[data-path='C note.md']")
        w.wait(lambda: w.driver.execute_script(
            "const r = document.querySelector(\".tree-row[data-path='A note.md']\"); return !!r && !r.dataset.pressed"),
            "the rows drawn again")
        ActionChains(w.driver).release().perform()
        w.find(".page-tab.active[data-path='A note.md']")
        w.wait(lambda: (self.editor_text(w) or "").startswith("# A note"), "the page in the editor")
        self.assertEqual(w.errors(), [])

    def test_deletes_made_outside_are_held_and_brought_back(self):
        pages = {f"Old/note {i:02d}.md": f"note {i}\n" for i in range(24)}
        pages["Keep.md"] = "kept\n"
        alpha = self.copy_with(self.device("alpha"), 0, pages)
        folder = Path(alpha.cmd("fs_os_path", {"vault": self.server.vault, "path": "Old"})["path"])
        w = self.open_notes(alpha)
        w.click(".tree-row[data-path='Old']")
        w.find(".tree-row[data-path='Old/note 00.md']")
        # Deleted outside the window (a file manager, another program): held for an answer,
        # which a delete confirmed in the window is not.
        shutil.rmtree(folder)
        w.click_text(".status-button", "Sync now")
        w.click(".panel-tab[data-tab='conflicts']")
        # A cycle that began on its own while the pages went holds those gone by then; the
        # next holds the rest beside them (a press while a cycle runs may start none).
        pressed = [time.monotonic()]
        def all_held():
            question = w.visible(".question[data-question='deletesHeld']")
            if question is not None and "24 files" in question.text:
                return True
            if time.monotonic() - pressed[0] > 1:
                w.click_text(".status-button", "Sync now")
                pressed[0] = time.monotonic()
            return False
        w.wait(all_held, "the 24 deletes held")
        w.screenshot("held-deletes")
        w.click(".question[data-question='deletesHeld'] [data-choice='bringBack']")
        w.wait(lambda: w.visible(".question[data-question='deletesHeld']") is None, "the question answered")
        w.click(".panel-tab[data-tab='files']")
        # Opened by the click before the delete; opened again if it was closed meanwhile, by
        # what the row says, not by how long the pages take to come back.
        w.find(".tree-row[data-path='Old']")
        if w.driver.execute_script(
                "return document.querySelector(\".tree-row[data-path='Old']\").getAttribute('aria-expanded')") != "true":
            w.click(".tree-row[data-path='Old']")
        w.find(".tree-row[data-path='Old/note 00.md']")
        w.wait(lambda: "held" not in self.text(w, ".status-sync"), "the status bar without the held deletes", timeout=10)
        w.screenshot("deletes-brought-back")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
