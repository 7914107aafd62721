"""What the window says of a sync where the user is looking, with two devices on the fake
server: a page the server merged while it is open is named in a notice, the lines the other
device's edit brought are marked in its editor until the merge is seen; and a file another
member synced in under a conflict copy's name, or wrote over a copy this device made, is not
offered as this device's version; a member who may only view is told that the changes made on
this device stay here and that a page takes no typing, a page renamed on both devices names the
name it kept, and files that do not sync are counted and listed with why."""

import json
import sys
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402
from test_tasks import page_cmd, page_text  # noqa: E402

PLAN = "# Plan\n\nline one\nline two\nline three\nline four\n"
EDITOR = ".page-pane:not([hidden]) .cm-content"


class SyncSaid(WindowTest):
    def js(self, w, script, *args):
        return w.driver.execute_script(script, *args)

    def pair(self):
        vault = self.server.vault
        alpha, bravo = self.device("alpha"), self.device("bravo")
        for index, device in enumerate((alpha, bravo)):
            device.sign_in(self.server, index=index)
            device.keep_copy(vault)
        return vault, alpha, bravo

    def pair_with_plan(self):
        """Both devices hold the plan, written on alpha."""
        vault, alpha, bravo = self.pair()
        alpha.cmd("fs_write", {"vault": vault, "path": "Plan.md", "text": PLAN, "parentRev": 0})
        alpha.cmd("sync_now", {"vault": vault})
        bravo.cmd("sync_now", {"vault": vault})
        return vault, alpha, bravo

    def marked(self, w):
        return self.js(w, "return [...document.querySelectorAll('.page-pane:not([hidden]) .cm-merged-line')].map((l) => l.textContent)")

    def test_a_merge_of_the_open_page_is_said_and_its_lines_marked_until_seen(self):
        vault, alpha, bravo = self.pair_with_plan()

        w = self.open_window(alpha)
        w.ready()
        w.click(".tree-row[data-path='Plan.md']")
        w.find(EDITOR)
        # Held here while bravo changes another line of the page and sends it.
        w.click_text(".status-button", "Pause")
        w.wait_text(".status-sync", "Paused")
        page = bravo.cmd("fs_read", {"vault": vault, "path": "Plan.md"})
        bravo.cmd("fs_write", {"vault": vault, "path": "Plan.md", "parentRev": page["entry"]["rev"],
                               "text": page["text"].replace("line one", "line one, from bravo")})
        bravo.cmd("sync_now", {"vault": vault})

        # alpha types at the page's end, by keys, and the edit is saved here.
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        w.keys("from alpha")
        w.wait(lambda: "from alpha" in page_text(w, vault, "Plan.md"), "alpha's edit saved here")
        w.wait_text(".save-state", "Saved")

        w.click_text(".status-button", "Resume")
        notice = w.by_text(".toast", "“Plan” was changed here and on another device")
        self.assertIn("merged both edits", notice.text)
        w.wait(lambda: "from bravo" in (self.js(w, "return document.querySelector('.page-pane:not([hidden])')?.pageText") or ""),
               "the merged text in the editor")
        w.wait(lambda: self.marked(w) == ["line one, from bravo"], "bravo's line marked, alpha's own not")
        w.find(".page-banner [data-action='merge-seen']")
        self.assertIn("The lines the other edit brought are marked", w.text_of(".page-banner"))
        w.screenshot("merged-lines-marked")

        # Edits move the mark with its line; the merge seen in the banner takes it away, and
        # the conflicts view no longer asks about it.
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.HOME)
        w.keys("Top\n")
        w.wait(lambda: self.marked(w) == ["line one, from bravo"], "the mark kept on its line")
        w.click(".page-banner [data-action='merge-seen']")
        w.wait(lambda: self.marked(w) == [], "the marks gone once seen")
        w.wait(lambda: w.visible(".page-banner [data-action='merge-seen']") is None, "the banner cleared")
        w.click(".panel-tab[data-tab='conflicts']")
        w.wait(lambda: w.visible(".question[data-question='merged']") is None, "the merge seen in the conflicts view too")
        w.screenshot("merge-seen")
        self.assertEqual(w.errors(), [])

    def test_a_file_named_like_a_conflict_copy_from_another_member_is_not_this_devices_version(self):
        vault, alpha, bravo = self.pair()
        # bravo syncs in a file whose name reads as alpha's conflict copy of the budget.
        look_alike = "Budget (conflict from alpha 2026-03-02 0930).md"
        bravo.cmd("fs_write", {"vault": vault, "path": "Budget.md", "text": "# Budget\n\nrent 900\n", "parentRev": 0})
        bravo.cmd("fs_write", {"vault": vault, "path": look_alike, "text": "# Budget\n\nrent 0\n", "parentRev": 0})
        bravo.cmd("sync_now", {"vault": vault})

        w = self.open_window(alpha)
        w.ready()
        w.find(f".tree-row[data-path='{look_alike}']")
        w.click(".panel-tab[data-tab='conflicts']")
        named = w.find(".question[data-question='namedLikeCopies']")
        self.assertIn("1 file named like a conflict copy", named.text)
        self.assertIn("this device's sync did not make", named.text)
        self.assertIsNone(w.visible(".question[data-question='conflictCopies']"))
        item = w.find(f".conflict-copy[data-path='{look_alike}']")
        self.assertEqual(item.get_attribute("data-made"), "false")
        self.assertIn("synced in by another device", item.text)
        self.assertNotIn("kept from alpha", item.text)
        # Nothing offers its text as this device's, nor removes it, in one click.
        for choice in ("keep-copy", "keep-page"):
            self.assertEqual(item.find_elements("css selector", f"[data-choice='{choice}']"), [])
        w.screenshot("look-alike-named")

        # Compared, it is this file's version against the page's; the page is not written.
        w.click(f".conflict-copy[data-path='{look_alike}'] [data-choice='compare']")
        dialog = w.find("dialog[open]")
        self.assertIn("This file's version", dialog.text)
        self.assertNotIn("This device's version", dialog.text)
        w.screenshot("look-alike-compared")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible("dialog[open]") is None, "the comparison closed")
        self.assertEqual(page_text(w, vault, "Budget.md"), "# Budget\n\nrent 900\n")
        self.assertEqual(w.errors(), [])

    def test_a_copy_this_device_made_that_another_member_rewrote_is_listed_with_the_look_alikes(self):
        vault, alpha, bravo = self.pair()
        alpha.cmd("fs_write", {"vault": vault, "path": "Budget.csv", "text": "rent,900\n", "parentRev": 0})
        alpha.cmd("sync_now", {"vault": vault})
        bravo.cmd("sync_now", {"vault": vault})
        # Both change the sheet before hearing of the other's change: alpha keeps its own
        # version beside the file, as a conflict copy of its sync.
        for device, text in ((alpha, "rent,950\n"), (bravo, "rent,1000\n")):
            sheet = device.cmd("fs_read", {"vault": vault, "path": "Budget.csv"})
            device.cmd("fs_write", {"vault": vault, "path": "Budget.csv", "text": text, "parentRev": sheet["entry"]["rev"]})
        bravo.cmd("sync_now", {"vault": vault})
        alpha.cmd("sync_now", {"vault": vault})
        made = alpha.cmd("sync_status", {"vault": vault}).get("conflictCopies", [])
        self.assertEqual(len(made), 1, made)
        copy = made[0]

        # bravo takes the copy in and writes over it; alpha syncs that in.
        bravo.cmd("sync_now", {"vault": vault})
        theirs = bravo.cmd("fs_read", {"vault": vault, "path": copy})
        self.assertEqual(theirs["text"], "rent,950\n")
        bravo.cmd("fs_write", {"vault": vault, "path": copy, "text": "rent,0\n", "parentRev": theirs["entry"]["rev"]})
        bravo.cmd("sync_now", {"vault": vault})
        alpha.cmd("sync_now", {"vault": vault})
        self.assertNotIn("conflictCopies", alpha.cmd("sync_status", {"vault": vault}))

        w = self.open_window(alpha)
        w.ready()
        w.find(f".tree-row[data-path='{copy}']")
        w.click(".panel-tab[data-tab='conflicts']")
        named = w.find(".question[data-question='namedLikeCopies']")
        self.assertIn("1 file named like a conflict copy", named.text)
        self.assertIsNone(w.visible(".question[data-question='conflictCopies']"))
        item = w.find(f".conflict-copy[data-path='{copy}']")
        self.assertEqual(item.get_attribute("data-made"), "false")
        self.assertIn("synced in by another device", item.text)
        self.assertNotIn("Use this device's version", item.text)
        for choice in ("keep-copy", "keep-page"):
            self.assertEqual(item.find_elements("css selector", f"[data-choice='{choice}']"), [])
        w.screenshot("rewritten-copy-with-look-alikes")
        self.assertEqual(w.errors(), [])

    def test_a_view_only_members_own_changes_are_said_to_stay_on_this_device(self):
        vault, alpha, bravo = self.pair_with_plan()
        # The vault's owner lets this person only read it from now on; bravo's list says so.
        body = json.dumps({"vault": vault, "username": "tester", "role": "view"}).encode()
        request = urllib.request.Request(self.server.url + "/_fake/vault-members", data=body, method="POST",
                                         headers={"content-type": "application/json"})
        urllib.request.urlopen(request, timeout=30).read()
        listed = [v for v in bravo.cmd("vaults_list") if v["id"] == vault][0]
        # The person edits a page and adds one on disk, as with any other editor.
        folder = Path(listed["localPath"])
        (folder / "Plan.md").write_text(PLAN + "a line of bravo's\n")
        (folder / "Idea.md").write_text("# Idea\n")

        w = self.open_window(bravo)
        w.ready()
        w.wait_text(".status-sync", "2 changes stay on this device: you can only read this vault")
        status = page_cmd(w, "sync_status", {"vault": vault})
        self.assertEqual(status["state"], "held")
        self.assertEqual(status["changesHeld"], {"count": 2, "paths": ["Idea.md", "Plan.md"]})
        self.assertEqual(status["pending"], 0)
        self.assertTrue(status["readOnly"])
        w.screenshot("view-only-changes-held")
        # Nothing of it reached the server.
        self.assertEqual(alpha.cmd("sync_now", {"vault": vault})["state"], "synced")
        self.assertEqual(alpha.cmd("fs_read", {"vault": vault, "path": "Plan.md"})["text"], PLAN)

        # The page takes no typing, and says why.
        w.click(".tree-row[data-path='Plan.md']")
        w.find(EDITOR)
        note = w.find(".page-pane:not([hidden]) .cm-read-only-note")
        self.assertIn("Read only", note.text)
        self.assertEqual(w.find(EDITOR).get_attribute("contenteditable"), "false")
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        w.keys("typed by a reader")
        self.assertNotIn("typed by a reader", self.js(w, "return document.querySelector('.page-pane:not([hidden])')?.pageText") or "")
        self.assertNotIn("typed by a reader", page_text(w, vault, "Plan.md"))
        w.screenshot("view-only-page-read-only")

        # Put back to the server's version, the copy is in step again.
        page_cmd(w, "sync_restore_view_only", {"vault": vault})
        w.wait(lambda: (w.text_of(".status-sync") or "").startswith("Synced"), "the copy said to be synced")
        self.assertNotIn("changesHeld", page_cmd(w, "sync_status", {"vault": vault}))
        self.assertEqual(w.errors(), [])

    def test_files_that_do_not_sync_are_counted_and_listed_with_why(self):
        vault, alpha, bravo = self.pair_with_plan()
        listed = [v for v in alpha.cmd("vaults_list") if v["id"] == vault][0]
        # A link in the copy's folder: the store leaves it out of the vault, so it never syncs.
        (Path(listed["localPath"]) / "elsewhere.md").symlink_to("/nonexistent/elsewhere.md")

        w = self.open_window(alpha)
        w.ready()
        w.wait_text(".status-sync", "1 file not synced here")
        self.assertNotIn("Synced", w.text_of(".status-sync"))
        w.click(".status-sync .status-link[data-action='sync.skipped']")
        dialog = w.find("dialog[open]")
        item = w.find("dialog[open] .skipped-path[data-path='elsewhere.md']")
        self.assertIn("symlink", item.text)
        self.assertIn("1 file not synced here", dialog.text)
        w.screenshot("files-not-synced-listed")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible("dialog[open]") is None, "the list closed")
        self.assertEqual(w.errors(), [])

    def test_a_page_renamed_on_both_devices_says_which_name_it_kept(self):
        vault, alpha, bravo = self.pair_with_plan()
        alpha.cmd("fs_rename", {"vault": vault, "from": "Plan.md", "to": "Trip.md"})
        bravo.cmd("fs_rename", {"vault": vault, "from": "Plan.md", "to": "Journey.md"})
        alpha.cmd("sync_now", {"vault": vault})

        w = self.open_window(bravo)
        w.ready()
        w.wait_text(".status-sync", "Synced · “Journey” is “Trip” now: another device renamed it first")
        w.find(".tree-row[data-path='Trip.md']")
        self.assertIsNone(w.visible(".tree-row[data-path='Journey.md']"))
        self.assertEqual(page_cmd(w, "sync_status", {"vault": vault})["renameConflicts"],
                         [{"name": "Journey.md", "path": "Trip.md"}])
        w.screenshot("rename-conflict-said")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
