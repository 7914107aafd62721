"""Model set-up in the real window: a provider of this device added against the fake server's
model with a key typed into a password field (kept in the keychain, never in the page or the
settings file), tested, changed to fail its test, used by the assistant, deleted; a server's
provider tested and signed out."""

import json
import sys
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import WindowTest, main  # noqa: E402

SECRET = "sk-window-test-5ecret-value"
DEVICE = "section[data-place='device']"


class Providers(WindowTest):
    def shows(self, w, css, text):
        """Waits in the page itself: the driver's element lookups do not survive a list
        painted again under them."""
        w.wait(lambda: w.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])]"
            ".some(e => e.getClientRects().length > 0 && e.textContent.includes(arguments[1]))", css, text),
            f"{css} reading {text!r}")

    def text(self, w, css):
        return w.driver.execute_script("return document.querySelector(arguments[0])?.textContent ?? ''", css)

    def fill(self, w, name, text):
        w.type(f"dialog[open] [name='{name}']", text)

    def test_device_provider_added_tested_changed_and_deleted(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        # The user's own provider on the server, as an administrator set it up there.
        token = self.server.devices[0][1]
        request = urllib.request.Request(
            self.server.url + "/api/v1/providers/p1", method="PUT",
            data=json.dumps({"id": "p1", "owner": "tester@01HZX3Q7N7B0V5Y8K4W2C6M9AC", "adapter": "openai",
                             "defaultModel": "big"}).encode(),
            headers={"Content-Type": "application/json", "Authorization": "Bearer " + token})
        urllib.request.urlopen(request, timeout=30).read()

        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("providers")
        self.shows(w, f"{DEVICE} .provider-list li", "No providers yet")
        self.shows(w, "section[data-place] .provider", "p1")
        w.screenshot("providers-empty")

        w.click(f"{DEVICE} .provider-add")
        self.fill(w, "id", "fake")
        self.fill(w, "defaultModel", "m1")
        self.fill(w, "baseUrl", self.server.url)
        key = w.find("dialog[open] [name='apiKey']")
        self.assertEqual(key.get_attribute("type"), "password")
        w.type(key, SECRET)
        w.screenshot("provider-form")
        w.click_text("dialog[open] button", "Save")
        self.shows(w, f"{DEVICE} .provider", "fake")
        row = self.text(w, f"{DEVICE} .provider[data-provider='fake']")
        self.assertIn("openai · chat · m1", row)
        self.assertIn("key stored", row)
        # The key went to the keychain and nowhere the page or the settings keep.
        self.assertNotIn(SECRET, w.driver.page_source)
        self.assertNotIn(SECRET, (alpha.data / "prefs.json").read_text())
        self.assertIn(SECRET, alpha.keychain.read_text())

        w.click_text(f"{DEVICE} .provider[data-provider='fake'] button", "Test")
        w.wait(lambda: (w.text_of(f"{DEVICE} .provider-test[data-state='ok']") or "").startswith("Answered in "),
               "the test's latency")
        self.assertRegex(w.text_of(f"{DEVICE} .provider-test"), r"^Answered in \d+ ms \(m1\)$")
        w.screenshot("provider-tested")

        # Changed to an address nothing listens on: the test shows the error. The stored key is
        # kept when the field stays empty, and the form does not show it.
        w.click_text(f"{DEVICE} .provider[data-provider='fake'] button", "Change")
        key = w.find("dialog[open] [name='apiKey']")
        self.assertEqual(key.get_attribute("value"), "")
        self.fill(w, "baseUrl", "http://127.0.0.1:9")
        w.click_text("dialog[open] button", "Save")
        self.shows(w, f"{DEVICE} .provider", "http://127.0.0.1:9")
        self.assertIn(SECRET, alpha.keychain.read_text())
        w.click_text(f"{DEVICE} .provider[data-provider='fake'] button", "Test")
        failed = w.find(f"{DEVICE} .provider-test[data-state='failed']")
        self.assertTrue(failed.text.startswith("Failed (m1): "), failed.text)
        w.screenshot("provider-test-failed")

        # A bad address is refused in the form, before any command.
        w.click_text(f"{DEVICE} .provider[data-provider='fake'] button", "Change")
        self.fill(w, "baseUrl", "file:///etc/passwd")
        w.click_text("dialog[open] button", "Save")
        w.by_text("dialog[open] .error-text", "https:// or http://")
        w.click_text("dialog[open] button", "Cancel")

        # The assistant offers it.
        w.screen("assistant")
        self.shows(w, ".chat-new-endpoint", "This device (m1)")
        w.screen("providers")

        # The server's provider: tested there, signed out.
        w.click_text("section[data-place]:not([data-place='device']) .provider[data-provider='p1'] button", "Test")
        w.wait(lambda: w.text_of("section[data-place]:not([data-place='device']) .provider-test") ==
               "Answered in 7 ms (server-model)", "the server's test")
        w.click_text("section[data-place]:not([data-place='device']) .provider[data-provider='p1'] button", "Sign out")
        w.by_text(".toast[role=status]", "Signed out of p1")
        w.screenshot("server-provider")

        w.click_text(f"{DEVICE} .provider[data-provider='fake'] button", "Delete")
        w.click_text("dialog[open] button", "Delete")
        self.shows(w, f"{DEVICE} .provider-list li", "No providers yet")
        self.assertNotIn(SECRET, alpha.keychain.read_text())
        self.assertNotIn('"fake"', (alpha.data / "prefs.json").read_text())
        w.screenshot("provider-deleted")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
