"""A vault's sharing in the real window, from the palette: its members listed, an owner's
role change refused in the server's words, an invitation made with its link, and this device's copy
forgotten after a confirmation."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import WindowTest, main  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402
from test_tasks import find_text, from_palette, page_cmd  # noqa: E402


class Sharing(WindowTest):
    def test_members_listed_and_a_member_invited(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")

        from_palette(w, "share this vault")
        role = w.find("dialog[open] .share-members select.share-role")
        self.assertEqual(role.get_attribute("value"), "owner")

        # The server keeps the owner an owner, and says so.
        Select(role).select_by_value("view")
        find_text(w, "dialog[open] .share-error", "the owner's access cannot change")
        w.wait(lambda: w.find("dialog[open] .share-members select.share-role").get_attribute("value") == "owner",
               "the role shown as the server keeps it")

        w.click("dialog[open] .share-invite")
        # The link a join step reads: the server's address, /join/ and the token.
        link = find_text(w, "dialog[open] .share-link", self.server.url + "/join/")
        url = link.get_attribute("textContent")
        find_text(w, "dialog[open] .share-invites li", url)
        w.screenshot("sharing-invited")
        invites = page_cmd(w, "vault_sharing", {"vault": self.server.vault})["invites"]
        self.assertEqual([(i["url"], i["mode"], i["role"]) for i in invites], [(url, "member", "edit")])
        w.click_text("dialog[open] button", "Done")
        self.assertIsNone(w.visible("dialog[open]"))

    def test_the_copy_forgotten_after_a_confirmation(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        copy = alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        badges = "return [...document.querySelectorAll('.vault-button .badge')].map((b) => b.textContent)"
        self.assertEqual(w.driver.execute_script(badges), ["copy"])

        from_palette(w, "share this vault")
        # Forgetting asks first; Cancel keeps the copy.
        w.click("dialog[open] .share-forget")
        find_text(w, "dialog[open] .dialog-message", "Changes not yet sent are lost")
        w.screenshot("sharing-forget-confirm")
        w.click_text("dialog[open] .dialog-actions button", "Cancel")
        self.assertEqual(page_cmd(w, "vaults_list", {})[0]["mode"], "copy")

        w.click("dialog[open] .share-forget")
        w.click_text("dialog[open] .dialog-actions button", "Forget the copy")
        w.wait(lambda: w.visible("dialog[open]") is None, "the dialogs closed")
        w.wait(lambda: (w.text_of(".status-sync") or "") == "On the server only", "the vault shown as remote")
        # The notes screen's vault header follows the list: its badge says so too.
        w.wait(lambda: w.driver.execute_script(badges) == ["server only"], "the header's badge changed from copy")
        listed = page_cmd(w, "vaults_list", {})[0]
        self.assertEqual(listed["mode"], "remote")
        self.assertNotIn("localPath", listed)
        # The copy was in the program's own folder: it went to the program's trash.
        self.assertFalse(Path(copy["localPath"]).exists())
        self.assertEqual(len(list((alpha.data / "trash").iterdir())), 1)
        w.screenshot("sharing-copy-forgotten")


if __name__ == "__main__":
    main()
