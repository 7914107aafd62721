"""The server administration screen in the real window, against the fake server: its
settings refused when they are not JSON and stored when they are, a rule set written and
read back, a job started and its run read, an unknown run refused in the server's words,
groups and grants listed, tunnel peers added and removed (a bad id refused by the program, a
peer already gone refused by the server), and this device's own tunnel state."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402
from test_tasks import find_text, page_cmd, texts_of  # noqa: E402


class Admin(WindowTest):
    def open_admin(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("admin")
        # The server this device is enrolled on, once the list has come.
        w.wait(lambda: w.find(".admin-server").get_attribute("value") == self.server.url, "the server chosen")
        return w

    def tab(self, w, name):
        w.click(f".admin-tab[data-tab='{name}']")
        w.wait(lambda: w.find(".admin-panel").get_attribute("aria-busy") is None, f"the {name} tab loaded")

    def test_settings_and_rules_written(self):
        w = self.open_admin()
        text = w.find(".admin-settings-text")
        w.wait(lambda: text.get_attribute("value") == "{}", "the server's settings read")

        w.type(text, '{"name": "Home server",')
        w.click(".admin-settings-save")
        find_text(w, ".admin-error", "The settings are not JSON")
        w.screenshot("admin-settings-not-json")
        self.assertEqual(page_cmd(w, "settings_get", {"server": self.server.url}), {})

        w.type(text, '{"name": "Home server", "signups": false}')
        w.click(".admin-settings-save")
        w.by_text(".toast[role=status]", "settings are saved")
        self.assertEqual(page_cmd(w, "settings_get", {"server": self.server.url}),
                         {"name": "Home server", "signups": False})
        self.assertIn('"signups": false', text.get_attribute("value"))
        w.screenshot("admin-settings-saved")

        # The tabs follow the arrow keys.
        w.find(".admin-tab[aria-selected='true']").send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        w.wait(lambda: w.visible(".admin-rule-text") is not None, "the rules tab by keys")
        self.assertEqual(w.find(".admin-tab[aria-selected='true']").get_attribute("data-tab"), "rules")
        Select(w.find(".admin-rule")).select_by_value("chat")
        rule = w.find(".admin-rule-text")
        w.type(rule, "Answer in English.")
        rule.send_keys(Keys.ENTER, "Be brief.")
        w.click(".admin-rule-save")
        w.by_text(".toast[role=status]", "chat rule is saved")
        self.assertEqual(page_cmd(w, "rules_get", {"vault": self.server.vault, "name": "chat"})["text"],
                         "Answer in English.\nBe brief.")
        Select(w.find(".admin-rule")).select_by_value("lint")
        w.wait(lambda: rule.get_attribute("value") == "", "the lint rule read (none)")
        Select(w.find(".admin-rule")).select_by_value("chat")
        w.wait(lambda: rule.get_attribute("value") == "Answer in English.\nBe brief.", "the chat rule read back")
        w.screenshot("admin-rule")

    def test_job_started_and_runs_read(self):
        w = self.open_admin()
        self.tab(w, "jobs")
        find_text(w, ".admin-jobs td", "ingest")
        self.assertEqual(texts_of(w, ".admin-jobs tbody td:first-child"), ["ingest", "lint"])
        w.click(".admin-job-run[data-job='ingest']")
        find_text(w, ".admin-run[data-run='run-1'] dd", "queued")
        self.assertIn("ingest", texts_of(w, ".admin-run[data-run='run-1'] dd"))

        w.type(".admin-run-id", "run-9")
        w.click(".admin-run-find")
        find_text(w, ".admin-error", "no such run")
        self.assertEqual(len(texts_of(w, ".admin-run")), 1)
        w.screenshot("admin-jobs-and-runs")

    def test_access_and_tunnel_peers(self):
        w = self.open_admin()
        self.tab(w, "access")
        find_text(w, ".admin-groups", "The server has no groups.")
        self.assertEqual(texts_of(w, ".admin-grants th"), ["prefix", "user"])
        self.assertEqual(texts_of(w, ".admin-grants td"), ["", self.server.user])
        w.screenshot("admin-groups-and-grants")

        self.tab(w, "tunnel")
        find_text(w, ".admin-peers", "The tunnel has no peers.")
        find_text(w, ".admin-own-tunnel dd", "off")

        w.type(".admin-peer-id", "laptop")
        Select(w.find(".admin-peer-kind")).select_by_value("device")
        w.click(".admin-peer-add")
        find_text(w, ".admin-peers td", "laptop")
        w.type(".admin-peer-id", "a/b")
        w.click(".admin-peer-add")
        find_text(w, ".admin-error", "not a valid peer id: a/b")
        w.type(".admin-peer-id", "phone")
        Select(w.find(".admin-peer-kind")).select_by_value("server")
        w.click(".admin-peer-add")
        find_text(w, ".admin-peers td", "phone")
        w.screenshot("admin-tunnel-peers")

        # Removing asks first; a peer that went behind the screen's back is the server's "no".
        page_cmd(w, "tunnel_peer_remove", {"server": self.server.url, "id": "phone"})
        w.click(".admin-peer-remove[data-peer='phone']")
        w.click_text("dialog[open] .dialog-actions button", "Remove the peer")
        find_text(w, ".admin-error", "no such peer")
        w.wait(lambda: "phone" not in texts_of(w, ".admin-peers td"), "the list read again")
        w.click(".admin-peer-remove[data-peer='laptop']")
        w.click_text("dialog[open] .dialog-actions button", "Cancel")
        self.assertIn("laptop", texts_of(w, ".admin-peers td"))
        w.click(".admin-peer-remove[data-peer='laptop']")
        w.click_text("dialog[open] .dialog-actions button", "Remove the peer")
        find_text(w, ".admin-peers", "The tunnel has no peers.")
        self.assertEqual(page_cmd(w, "tunnel_status", {"server": self.server.url})["peers"], [])
        w.screenshot("admin-tunnel-peer-removed")


if __name__ == "__main__":
    main()
