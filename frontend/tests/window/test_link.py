"""Linking a new device from one that has the identity, both windows real: the new device
reads the link from the other's QR code (pasted as an image), both sides show the same link
code, the older one links it, and the new one ends on the account's vault; the older one's
device list then holds it and marks the device in use."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, WindowTest, main  # noqa: E402
from test_welcome import enrolment_link  # noqa: E402

# A paste of an image given as a data URL, as the clipboard would hand it to the page (the one
# step here that WebDriver cannot do as a user would).
PASTE_IMAGE = """
const [source, target, done] = arguments;
const bytes = Uint8Array.from(atob(source.split(',')[1]), (c) => c.charCodeAt(0));
const data = new DataTransfer();
data.items.add(new File([bytes], 'qr.png', { type: 'image/png' }));
target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
done(true);
"""


class Link(WindowTest):
    def test_new_device_linked_from_the_other_by_its_qr_code(self):
        beta = self.device("beta")
        beta.cmd("identity_create", {"deviceName": "Beta desktop"})
        beta.cmd("server_enroll", {"link": enrolment_link(self.server), "username": "ada"})
        beta.cmd("vault_create", {"server": self.server.url, "name": "Shared plans"})
        beta.cmd("prefs_put", {"prefs": {"onboarded": True}})
        b = self.open_window(beta, own_bus=True)
        b.ready()
        b.screen("settings")
        b.click_text("[data-section='servers'] button", "Link a new device")
        qr = b.find("dialog[open] img.qr")
        payload = b.find("dialog[open] .link-text").text
        # The expiry as a person reads it, not the program's timestamp.
        expiry = b.find("dialog[open] .link-expiry").text
        self.assertRegex(expiry, r"^Valid until .+\.$")
        self.assertNotRegex(expiry, r"\d{2}:\d{2}:\d{2}|T\d{2}")
        b.screenshot("link-offered")

        alpha = self.device("alpha")
        a = self.open_window(alpha)
        a.click(".welcome [data-choice='link']")
        box = a.find(".welcome-step textarea")
        a.driver.execute_async_script(PASTE_IMAGE, qr.get_attribute("src"), box)
        a.wait(lambda: box.get_attribute("value") == payload, "the link read from the QR code")
        a.type(".welcome-step input[type=text]", "Alpha laptop")
        a.screenshot("link-read")
        a.click_text(".welcome-step button", "Next")
        code = a.find(".welcome-step .fingerprint").text
        a.screenshot("link-compare")
        # The link has a copy button on the older device.
        b.click("dialog[open] .link-copy")
        b.by_text("dialog[open] .link-copied", "Copied.")

        # The new device goes on; the older one then shows the same code, and links on request.
        a.click_text(".welcome-step button", "Go on")
        shown = b.by_text("dialog[open] .fingerprint", code)
        self.assertEqual(shown.text, code)
        b.screenshot("link-compare-older")
        b.click_text("dialog[open] button", "They match: link it")
        b.by_text(".toast[role=status]", "The new device is linked.")
        a.find(".welcome-step[data-step='vault']")
        a.by_text(".welcome-step .list li", "Shared plans")
        a.click_text(".welcome-step .list button", "Keep a copy here")
        a.shows_synced("Shared plans")
        a.screenshot("linked-notes")

        # The older device's list holds the new device at once, and marks the device in use,
        # whose Revoke says so.
        devices = "[data-section='servers'] .device-list li"
        b.by_text(devices, "Alpha laptop")
        mine = b.by_text(f"{devices}[data-current='true']", "Beta desktop")
        self.assertIn("This device", mine.text)
        self.assertEqual(len(b.driver.find_elements(By.CSS_SELECTOR, f"{devices}[data-current='true']")), 1)
        revoke = mine.find_element(By.XPATH, ".//button[contains(., 'Revoke')]")
        self.assertEqual(revoke.text, "Revoke this device")
        b.screenshot("devices-after-link")
        b.click(revoke)
        b.by_text("dialog[open]", "This is the device you are using")
        b.screenshot("revoke-this-device")
        b.click_text("dialog[open] button", "Cancel")
        self.assertEqual(a.errors(), [])
        self.assertEqual(b.errors(), [])


if __name__ == "__main__":
    main()
