"""A vault's sharing in the real window, from the palette: its members listed, an owner's
role change refused in the server's words, an invitation made with its link, a member copy
kept on the user's own server (and refused where the vault already lives there), and this
device's copy forgotten after a confirmation."""

import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import FakeServer, WindowTest, main  # noqa: E402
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
        link = find_text(w, "dialog[open] .share-link", "nimbrel://join/")
        url = link.get_attribute("textContent")
        find_text(w, "dialog[open] .share-invites li", url)
        w.screenshot("sharing-invited")
        invites = page_cmd(w, "vault_sharing", {"vault": self.server.vault})["invites"]
        self.assertEqual([(i["url"], i["mode"], i["role"]) for i in invites], [(url, "member", "edit")])
        w.click_text("dialog[open] button", "Done")
        self.assertIsNone(w.visible("dialog[open]"))

    def member_server(self, device, vault):
        records = json.loads((device.data / "vaults.json").read_text())
        records = records.get("vaults", records) if isinstance(records, dict) else records
        return next(r for r in records if r["id"] == vault).get("memberServer")

    def test_member_copy_kept_on_the_own_server(self):
        # The own server is the first the device enrolled on; the vault lives on the second.
        own = FakeServer(1)
        self.addCleanup(own.stop)
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        prefs = json.loads((alpha.data / "prefs.json").read_text())
        prefs["servers"].insert(0, {"url": own.url, "serverId": "01HZX3Q7N7B0V5Y8K4W2C6M9AD", "name": "own",
                                    "username": "tester", "deviceId": own.devices[0][0]})
        alpha.write_prefs(prefs)
        keys = json.loads(alpha.keychain.read_text())
        keys[f"token:{own.url}"] = own.devices[0][1]
        alpha.keychain.write_text(json.dumps(keys))
        os.chmod(alpha.keychain, 0o600)
        alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")

        from_palette(w, "share this vault")
        box = w.find("dialog[open] .share-member-copy")
        self.assertFalse(box.is_selected())
        box.click()
        w.wait(lambda: box.is_enabled() and self.member_server(alpha, self.server.vault) is True,
               "the member copy recorded")
        self.assertEqual(w.driver.execute_script(
            "return document.querySelector('dialog[open] .share-error').textContent"), "")
        w.screenshot("sharing-member-copy-on")

        # The choice is shown again the next time the dialog opens, and turned off there.
        w.click_text("dialog[open] button", "Done")
        from_palette(w, "share this vault")
        box = w.find("dialog[open] .share-member-copy")
        self.assertTrue(box.is_selected())
        box.click()
        w.wait(lambda: box.is_enabled() and self.member_server(alpha, self.server.vault) is False,
               "the member copy turned off")

    def test_member_copy_refused_and_the_copy_forgotten(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        copy = alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")

        # Its only server is its own: the vault already lives there, and it says so.
        from_palette(w, "share this vault")
        box = w.find("dialog[open] .share-member-copy")
        box.click()
        find_text(w, "dialog[open] .share-error", "the vault already lives on your server")
        w.wait(lambda: box.is_enabled() and not box.is_selected(), "the box back as it was")
        w.screenshot("sharing-member-copy-refused")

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
        listed = page_cmd(w, "vaults_list", {})[0]
        self.assertEqual(listed["mode"], "remote")
        self.assertNotIn("localPath", listed)
        # The copy was in the program's own folder: it went to the program's trash.
        self.assertFalse(Path(copy["localPath"]).exists())
        self.assertEqual(len(list((alpha.data / "trash").iterdir())), 1)
        w.screenshot("sharing-copy-forgotten")


if __name__ == "__main__":
    main()
