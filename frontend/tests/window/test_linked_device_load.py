"""A freshly linked device keeps running under load, round after round: each round links a new
device from the older one's window by its QR code, with the older device's message history
handed over; then it keeps the new window busy with calls and with messages arriving as events.
The program must still be there and answer every time. NIMBREL_LINK_ROUNDS sets the number of rounds (3 by default)."""

import json
import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import WAIT, WindowTest, main  # noqa: E402
from test_link import PASTE_IMAGE  # noqa: E402
from test_messages import Person, http  # noqa: E402

ROUNDS = int(os.environ.get("NIMBREL_LINK_ROUNDS", "3"))

# Load on the page's one way to the program: bursts of calls side by side, as a busy screen
# makes them. Answers the number of answers, or the first failure's text.
CALLS = """
const [bursts, done] = arguments;
(async () => {
  let answered = 0;
  for (let i = 0; i < bursts; i++) {
    const answers = await Promise.all(Array.from({ length: 8 }, (_, j) =>
      window.nimbrel.invoke(j % 2 ? 'app_info' : 'prefs_get', { args: {} })));
    answered += answers.filter((a) => a && typeof a === 'object').length;
  }
  return answered;
})().then(done, (e) => done(String(e && e.message || e)));
"""


def handed_over(log):
    """The number of messages the log says were handed over, or None before that line."""
    if not log.exists():
        return None
    for line in log.read_text(errors="replace").splitlines():
        try:
            fields = json.loads(line).get("fields", {})
        except ValueError:  # a line still being written
            continue
        if fields.get("message") == "message history handed over":
            return int(fields["messages"])
    return None


class LinkedDeviceUnderLoad(WindowTest):
    def older_device_with_history(self):
        """Ada's first device, with a room she shares with bob and eight messages in it."""
        ada, bob = Person(self.root, "ada"), Person(self.root, "bob")
        ada.enroll(self.server, "ada")
        bob.enroll(self.server, "bob")
        server_id = http("GET", self.server.url + "/api/v1/server")["id"]
        vault = ada.cmd("vault_create", {"server": self.server.url, "name": "Shared"})["id"]
        http("POST", self.server.url + "/_fake/vault-members", {"vault": vault, "username": "bob"})
        bob.cmd("vaults_list")
        bob.cmd("messages_conversations", {"vault": vault})
        room = ada.cmd("messages_room_create", {"vault": vault, "title": "Plans", "members": ["bob@" + server_id],
                                                "history": "from_now"})["id"]
        ada.cmd("messages_page", {"vault": vault, "conversation": room})
        bob.cmd("messages_page", {"vault": vault, "conversation": room})
        for i in range(4):
            ada.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": f"a{i}", "refs": [],
                                      "text": f"from ada {i}"})
            bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": f"b{i}", "refs": [],
                                      "text": f"from bob {i}"})
        ada.cmd("messages_page", {"vault": vault, "conversation": room})
        return ada, bob, vault, room

    def link(self, b, a, name):
        """Links the new device's window `a` from the older one's `b`, as a person does."""
        b.screen("settings")
        b.click_text("[data-section='servers'] button", "Link a new device")
        qr = b.find("dialog[open] img.qr")
        payload = b.find("dialog[open] .link-text").text
        a.click(".welcome [data-choice='link']")
        box = a.find(".welcome-step textarea")
        a.driver.execute_async_script(PASTE_IMAGE, qr.get_attribute("src"), box)
        a.wait(lambda: box.get_attribute("value") == payload, "the link read from the QR code")
        a.type(".welcome-step input[type=text]", name)
        a.click_text(".welcome-step button", "Next")
        code = a.find(".welcome-step .fingerprint").text
        a.click_text(".welcome-step button", "Go on")
        b.by_text("dialog[open] .fingerprint", code)
        b.click_text("dialog[open] button", "They match: link it")
        b.by_text(".toast[role=status]", "The new device is linked.")
        a.find(".welcome-step[data-step='vault']")

    def calls(self, w, bursts):
        w.driver.set_script_timeout(max(WAIT, 60))
        return w.driver.execute_async_script(CALLS, bursts)

    def test_a_linked_device_keeps_running_under_load(self):
        ada, bob, vault, room = self.older_device_with_history()
        b = self.open_window(ada, own_bus=True)
        b.ready()
        for round_ in range(ROUNDS):
            device = Person(self.root, f"new{round_}")
            a = self.open_window(device)
            self.link(b, a, f"Laptop {round_}")
            log = device.data / "logs" / "nimbrel.log"
            a.wait(lambda: handed_over(log) is not None, "the history handed over")
            self.assertGreater(handed_over(log), 0, f"round {round_}")
            a.screenshot(f"linked-{round_}")

            # Busy: calls side by side while bob's messages arrive as events.
            for i in range(3):
                bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": f"r{round_}-{i}",
                                          "refs": [], "text": f"round {round_} message {i}"})
                self.assertEqual(self.calls(a, 10), 80, f"round {round_}")
            self.assertTrue(a.programs(), f"round {round_}: the new device's program ended")
            self.assertEqual(a.errors(), [])
            a.screenshot(f"after-load-{round_}")
            # One program per bus: the next round's new device needs this one gone.
            a.close()
            self.windows.remove(a)
        self.assertEqual(b.errors(), [])


if __name__ == "__main__":
    main()
