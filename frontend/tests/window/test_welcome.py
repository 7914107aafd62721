"""The first run in the real window: a new identity whose phrase is shown once and typed back,
the fake server joined by an enrolment link, a first vault made from a template with a copy on
this device, and then the frame of screens on that vault. Later vaults are made from the vault
switcher and the palette with the same choices; an invitation's sender reads by name."""

import json
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, Keys, WindowTest, main, tool  # noqa: E402
from test_tasks import find_text, from_palette, page_cmd  # noqa: E402


def enrolment_link(server):
    request = urllib.request.Request(f"{server.url}/_fake/enroll-tokens", data=b"{}", method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as answer:
        return f"{server.url}/enroll/{json.loads(answer.read())['token']}"


class Welcome(WindowTest):
    def test_first_run_onto_the_server_to_a_vault_with_a_copy(self):
        alpha = self.device("alpha")
        w = self.open_window(alpha)
        w.find(".welcome [data-choice='create']")
        w.screenshot("welcome")

        w.click("[data-choice='create']")
        w.type(".welcome-step input", "Alpha laptop")
        w.screenshot("create-identity")
        w.click_text(".welcome-step button", "Create identity")

        words = [li.text for li in w.wait(lambda: w.driver.find_elements(By.CSS_SELECTOR, ".phrase li"),
                                          "the recovery phrase")]
        self.assertGreaterEqual(len(words), 12)
        asked = [int(i.get_attribute("data-word")) for i in w.driver.find_elements(By.CSS_SELECTOR, "input[data-word]")]
        self.assertEqual(len(asked), 2)
        self.assertLess(asked[0], asked[1])
        # Settings can show the phrase again, and the welcome says so rather than "never again".
        w.by_text(".welcome-step form p", "Settings can show them again")
        w.screenshot("phrase")
        # A wrong word is refused and says which.
        w.type(f"input[data-word='{asked[0]}']", "wrong")
        w.type(f"input[data-word='{asked[1]}']", words[asked[1] - 1])
        w.click_text(".welcome-step button", "Continue")
        w.by_text(".welcome-step [role=alert]", f"Word {asked[0]} does not match")
        w.type(f"input[data-word='{asked[0]}']", words[asked[0] - 1])
        w.click_text(".welcome-step button", "Continue")

        w.find(".welcome-step[data-step='server']")
        self.assertEqual(w.driver.find_elements(By.CSS_SELECTOR, ".phrase"), [], "the phrase is shown once")
        self.assertNotIn(words[0] + " " + words[1], w.driver.page_source)
        w.type(".welcome-step input[type=text]", enrolment_link(self.server))
        w.type(w.driver.find_elements(By.CSS_SELECTOR, ".welcome-step input[type=text]")[1], "ada")
        w.screenshot("server")
        w.click_text(".welcome-step button", "Join")

        w.find(".welcome-step[data-step='vault']")
        w.type(".welcome-step form input[type=text]", "Plans")
        template = w.find(".welcome-step select")
        options = [o for o in template.find_elements(By.TAG_NAME, "option") if o.get_attribute("value")]
        self.assertTrue(options, "the program offers templates")
        # Each start says what it holds: the empty one is not another name for the first template.
        hint = w.find(".welcome-step form p.hint[aria-live]")
        self.assertIn("Nothing at all", hint.text)
        self.assertIn("empty folder", w.driver.execute_script("return arguments[0].options[0].text", template))
        options[0].click()
        w.wait(lambda: hint.text and "Nothing at all" not in hint.text, "the template's own description")
        w.screenshot("vault")
        w.click_text(".welcome-step button", "Create vault")

        w.shows_synced("Plans")
        w.screenshot("notes")
        prefs = json.loads((alpha.data / "prefs.json").read_text())
        self.assertIs(prefs.get("onboarded"), True)
        self.assertEqual(w.errors(), [])

        # The settings know this device and show the same phrase again, only once asked twice.
        w.screen("settings")
        w.wait_text(".device-name", "Alpha laptop")
        w.by_text(".server h3", "ada")
        w.click_text("[data-section='profiles'] button", "Show identity phrase")
        w.by_text("dialog[open]", "Anyone who sees these words")
        w.screenshot("settings-phrase-confirm")
        w.click_text("dialog[open] button", "Cancel")
        self.assertIsNone(w.visible("dialog[open]"))
        w.click_text("[data-section='profiles'] button", "Show identity phrase")
        w.click_text("dialog[open] button", "Show phrase")
        shown = w.wait(lambda: [li.text for li in w.driver.find_elements(By.CSS_SELECTOR, "dialog[open] .phrase li")],
                       "the phrase in the dialog")
        self.assertEqual(shown, words)
        w.screenshot("settings-phrase")
        w.click_text("dialog[open] button", "Done")
        self.assertEqual(w.driver.find_elements(By.CSS_SELECTOR, ".phrase"), [])

    def test_a_second_and_third_vault_from_the_switcher_and_the_palette(self):
        alpha = self.device("alpha")
        alpha.cmd("identity_create", {"deviceName": "Alpha laptop"})
        alpha.cmd("server_enroll", {"link": enrolment_link(self.server), "username": "ada"})
        first = alpha.cmd("vault_create", {"server": self.server.url, "name": "Notes"})["id"]
        alpha.keep_copy(first)
        alpha.cmd("prefs_put", {"prefs": {"onboarded": True}})
        w = self.open_window(alpha)
        w.shows_synced("Notes")

        # The switcher offers a new vault after the vaults, named as typed when no vault has it.
        w.click(".vault-button")
        w.type("dialog[open] .picker-input", "Work")
        w.by_text("dialog[open] .picker-item", "named “Work”")
        w.screenshot("switcher-new-vault")
        w.keys(Keys.ENTER)
        w.find("dialog[open] form select[name=template]")
        self.assertEqual(w.driver.execute_script("return document.querySelector('dialog[open] input[name=name]').value"),
                         "Work")
        w.by_text("dialog[open] form", self.server.url)
        copy = w.find("dialog[open] input[name=copy]")
        self.assertTrue(copy.is_selected(), "a copy is kept here unless unticked")
        options = w.driver.find_elements(By.CSS_SELECTOR, "dialog[open] select[name=template] option")
        template = next(o for o in options if o.get_attribute("value"))
        w.click(w.find("dialog[open] select[name=template]"))
        template.click()
        hint = w.find("dialog[open] p.hint[aria-live]")
        w.wait(lambda: hint.text and "Nothing at all" not in hint.text, "the template's description")
        w.screenshot("new-vault-dialog")
        w.click_text("dialog[open] button", "Create vault")
        w.shows_synced("Work")
        self.assertIsNone(w.visible("dialog[open]"))

        # From the palette: kept on the server alone, from no template.
        from_palette(w, "New vault")
        w.type(w.find("dialog[open] input[name=name]"), "Archive")
        w.click("dialog[open] input[name=copy]")
        w.wait(lambda: w.visible("dialog[open] [data-action='choose-folder']") is None, "no folder to choose")
        w.screenshot("palette-new-vault")
        w.click_text("dialog[open] button", "Create vault")
        find_text(w, ".vault-button .vault-name", "Archive")
        find_text(w, ".vault-button .badge", "server only")
        w.screenshot("archive-open")

        # As the program keeps them: a copy of the first, the second on the server alone, and
        # the template's files in the first.
        listed = {v["name"]: v for v in page_cmd(w, "vaults_list", {})}
        self.assertEqual((listed["Work"]["mode"], listed["Archive"]["mode"]), ("copy", "remote"))
        paths = lambda name: {e["path"] for e in page_cmd(w, "fs_tree", {"vault": listed[name]["id"]})}
        self.assertTrue(paths("Work") - paths("Archive"), "the template's files in the vault made from it alone")
        self.assertEqual(w.errors(), [])

    def test_a_long_folder_for_the_copy_stays_in_the_new_vault_dialog(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        # A path has no space to break a line at.
        deep = alpha.home / ("AFolderWithARatherLongName" * 4 + "AndNoPlaceToBreakAt")
        deep.mkdir(parents=True)
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        from_palette(w, "New vault")
        w.click("dialog[open] [data-action='choose-folder']")
        env = alpha.environment()

        # The toolkit's own folder chooser, the one window shown beside the main one; no
        # window manager gives it the focus.
        def shown():
            found = subprocess.run([tool("xdotool"), "search", "--onlyvisible", "--pid", str(w.programs()[0])],
                                   env=env, capture_output=True, text=True).stdout.split()
            return found if len(found) > 1 else None
        chooser = w.wait(shown, "the folder chooser")[-1]
        subprocess.run([tool("xdotool"), "windowfocus", "--sync", chooser], env=env, check=True)
        geometry = subprocess.run([tool("xdotool"), "getwindowgeometry", "--shell", chooser], env=env,
                                  capture_output=True, text=True, check=True).stdout
        at = dict(line.split("=") for line in geometry.split())
        x, y = int(at["X"]), int(at["Y"])
        # Its Home place, then the folder in it, then Open on the folder it shows.
        subprocess.run([tool("xdotool"), "mousemove", "--sync", str(x + 57), str(y + 59), "click", "1"], env=env, check=True)
        time.sleep(1)
        subprocess.run([tool("xdotool"), "key", "ctrl+l"], env=env, check=True)
        subprocess.run([tool("xdotool"), "type", "--delay", "10", deep.name], env=env, check=True)
        chosen = w.find("dialog[open] .folder-chosen")
        for _ in range(3):
            subprocess.run([tool("xdotool"), "key", "Return"], env=env, check=True)
            time.sleep(1)
            if chosen.get_attribute("textContent") == str(deep):
                break
        w.wait(lambda: chosen.get_attribute("textContent") == str(deep), "the folder chosen")
        inside = w.driver.execute_script(
            "const d = document.querySelector('dialog[open]').getBoundingClientRect();"
            "const c = document.querySelector('dialog[open] .folder-chosen').getBoundingClientRect();"
            "const b = document.querySelector('dialog[open] .dialog-body');"
            "return c.right <= d.right && c.left >= d.left && b.scrollWidth <= b.clientWidth")
        w.screenshot("new-vault-long-folder")
        self.assertTrue(inside)

    def test_an_invitation_names_its_sender_by_name(self):
        beta = self.device("beta")
        beta.cmd("identity_create", {"deviceName": "Beta desktop"})
        beta.cmd("server_enroll", {"link": enrolment_link(self.server), "username": "ada"})
        vault = beta.cmd("vault_create", {"server": self.server.url, "name": "Shared plans"})["id"]
        link = beta.cmd("vault_invite", {"vault": vault, "mode": "member", "role": "edit"})["url"]
        server_id = json.loads(urllib.request.urlopen(f"{self.server.url}/api/v1/server", timeout=10).read())["id"]

        alpha = self.device("alpha")
        alpha.cmd("identity_create", {"deviceName": "Alpha laptop"})
        w = self.open_window(alpha)
        w.find(".welcome-step[data-step='server']")
        w.type(".welcome-step input[type=text]", link)
        w.keys(Keys.TAB)
        sender = w.find(".welcome-step .offer .invite-from")
        self.assertEqual(sender.text, "ada")
        self.assertEqual(sender.get_attribute("title"), f"ada@{server_id}")
        w.by_text(".welcome-step .offer", "Shared plans")
        w.screenshot("invitation")
        self.assertEqual(w.errors(), [])

    def test_restore_from_the_phrase_finds_the_server_and_its_vault(self):
        # Beta made the identity, joined the server and made a vault, all headless.
        beta = self.device("beta")
        phrase = beta.cmd("identity_create", {"deviceName": "Beta desktop"})["phrase"]
        beta.cmd("server_enroll", {"link": enrolment_link(self.server), "username": "ada"})
        vault = beta.cmd("vault_create", {"server": self.server.url, "name": "Shared plans"})
        alpha = self.device("alpha")
        w = self.open_window(alpha)
        w.click(".welcome [data-choice='restore']")
        w.type(".welcome-step textarea", phrase)
        w.type(".welcome-step input[type=text]", "Alpha laptop")
        w.type(".welcome-step input[type=url]", self.server.url)
        w.screenshot("restore")
        w.click_text(".welcome-step button", "Restore")
        w.find(".welcome-step[data-step='vault']")
        w.by_text(".welcome-step .list li", "Shared plans")
        w.screenshot("restore-vaults")
        w.click_text(".welcome-step .list button", "Keep a copy here")
        w.shows_synced("Shared plans")
        w.screenshot("notes")
        self.assertEqual(w.errors(), [])
        self.assertNotIn(phrase, w.driver.page_source)
        self.assertTrue(vault["id"])

    def test_restore_that_finds_no_account_list_keeps_nothing_until_told_to(self):
        # Beta's identity never joined a server: no list of its servers is kept anywhere.
        phrase = self.device("beta").cmd("identity_create", {"deviceName": "Beta desktop"})["phrase"]
        alpha = self.device("alpha")
        w = self.open_window(alpha)
        w.click(".welcome [data-choice='restore']")
        w.type(".welcome-step textarea", phrase)
        w.type(".welcome-step input[type=text]", "Alpha laptop")
        w.click_text(".welcome-step button", "Restore")
        w.by_text(".welcome-step .error-text", "No list of your servers and vaults was found for this phrase.")
        w.screenshot("restore-no-list")
        # Still the identity step, the phrase as typed, and the way on without the list offered.
        self.assertIsNotNone(w.visible(".welcome-step[data-step='identity']"))
        self.assertEqual(w.find(".welcome-step textarea").get_attribute("value"), phrase)
        w.click_text(".welcome-step label", "Go on without the account list")
        w.click_text(".welcome-step button", "Restore")
        w.find(".welcome-step[data-step='server']")
        w.screenshot("restore-kept")
        self.assertEqual(w.errors(), [])
        self.assertNotIn(phrase, w.driver.page_source)



if __name__ == "__main__":
    main()
