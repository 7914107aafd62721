"""The frame of screens in the real window: the rail, the sync state of the open vault in the
status bar, the command palette by keyboard, and the theme switched in the settings."""

import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402


class Shell(WindowTest):
    def test_theme_switched_by_click_and_by_keyboard(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server, prefs={"theme": "light"})
        alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        root = lambda: w.driver.execute_script("return document.documentElement.dataset.theme")
        self.assertEqual(root(), "light")
        w.screenshot("notes-light")

        w.screen("settings")
        w.screenshot("settings-light")
        w.click("label[for='setting-theme-dark']")
        w.wait(lambda: root() == "dark", "the dark theme")
        w.wait(lambda: json.loads((alpha.data / "prefs.json").read_text()).get("theme") == "dark",
               "the theme in prefs.json")
        w.screenshot("settings-dark")

        # Keyboard only: the palette finds the command, Enter runs it.
        w.keys(Keys.CONTROL, "k")
        query = w.find("dialog[open] .picker-input")
        w.keys("light theme")
        w.wait(lambda: query.get_attribute("value") == "light theme", "the query typed")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "light theme")
        w.screenshot("palette")
        w.keys(Keys.ENTER)
        w.wait(lambda: root() == "light", "the light theme")
        self.assertIsNone(w.visible("dialog[open]"))
        self.assertEqual(w.errors(), [])

        # The parts loaded on demand (the QR decoder, the 3D graphics) load under the policy.
        w.keys(Keys.CONTROL, "k")
        query = w.find("dialog[open] .picker-input")
        w.keys("every part")
        w.wait(lambda: query.get_attribute("value") == "every part", "the query typed")
        w.keys(Keys.ENTER)
        w.by_text(".toast[role=status]", "Every part of the program loads.")
        self.assertEqual(w.errors(), [])

        w.screen("notes")
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.rail-button[aria-current=page]').dataset.screen") == "notes",
            "the rail to mark the notes")

    def test_sync_controls_pause_and_sync_now(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.click_text(".status-button", "Pause")
        w.wait_text(".status-sync", "Paused")
        w.by_text(".status-button", "Resume")
        w.screenshot("paused")
        w.click_text(".status-button", "Resume")
        w.wait(lambda: (w.text_of(".status-sync") or "") != "Paused", "the copy to resume")
        w.click_text(".status-button", "Sync now")
        w.wait(lambda: (w.text_of(".status-sync") or "").startswith("Synced"), "the copy to be synced again")
        self.assertEqual(w.errors(), [])

    def test_update_settings_changed_in_the_settings_stay_shown(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        w = self.open_window(alpha)
        w.ready()
        w.screen("settings")
        version = w.by_text(".settings section p", "This is version ").text
        for mode, channel in (("off", "stable"), ("auto", "testing")):
            Select(w.find("select[id^='update-mode']")).select_by_value(mode)
            w.wait(lambda: json.loads((alpha.data / "prefs.json").read_text()).get("updates", {}).get("mode") == mode,
                   f"the mode {mode} in prefs.json")
            Select(w.find("select[id^='update-channel']")).select_by_value(channel)
            w.wait(lambda: w.find("select[id^='update-channel']").get_attribute("value") == channel
                   and w.find("select[id^='update-mode']").get_attribute("value") == mode,
                   f"the lists to show {mode} and {channel}")
            # The section is the status read again, not emptied by the change's empty answer.
            w.by_text(".settings section p", version)
        w.screenshot("settings-updates")
        self.assertEqual(w.errors(), [])



if __name__ == "__main__":
    main()
