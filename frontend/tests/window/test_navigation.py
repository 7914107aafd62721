"""Opening a page from another screen in the real window: a task of a vault other than the
open one opens that vault and its page in the notes screen with the cursor on the task's
line, and a second task of the same page moves the cursor in the tab already open."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, WindowTest, main  # noqa: E402

ACTIVE_LINE = ".page-pane:not([hidden]) .cm-activeLine"


class Navigation(WindowTest):
    def active_line(self, w, words):
        # The task's box is drawn in place of its "[ ]": the line reads its words.
        w.wait(lambda: words in (w.driver.execute_script(
            "return document.querySelector(arguments[0])?.textContent ?? ''", ACTIVE_LINE)),
            f"the cursor on the line of {words!r}")

    def open_task(self, w, text):
        w.screen("tasks")
        w.click(w.by_text(".tasks-item", text).find_element(By.CSS_SELECTOR, ".tasks-open"))
        w.find(".screen-body[data-screen='notes']")

    def test_a_task_of_another_vault_opens_its_page_at_its_line(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server, prefs={"lastVault": self.server.vault})
        alpha.keep_copy(self.server.vault)
        other = alpha.cmd("vault_create", {"server": self.server.url, "name": "Other"})["id"]
        alpha.keep_copy(other)
        alpha.cmd("fs_write", {"vault": self.server.vault, "path": "Start.md", "text": "# Start\n"})
        plan = "# Plan\n\nSome words.\n\n- [ ] Pay the rent\n- [ ] Call Ana\n"
        alpha.cmd("fs_write", {"vault": other, "path": "Plan.md", "text": plan})

        w = self.open_window(alpha)
        w.shows_synced("Notes")
        self.open_task(w, "Call Ana")
        w.wait_text(".status-vault", "Other")
        w.find(".page-tab.active[data-path='Plan.md']")
        self.active_line(w, "Call Ana")
        w.screenshot("task-opened-in-its-vault")

        # The page already has its tab: the same tab shows, the cursor on the other task.
        self.open_task(w, "Pay the rent")
        w.find(".page-tab.active[data-path='Plan.md']")
        self.active_line(w, "Pay the rent")
        self.assertEqual(w.driver.execute_script("return document.querySelectorAll('.page-tab').length"), 1)
        w.screenshot("second-task-same-tab")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
