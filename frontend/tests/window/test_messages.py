"""Messages in the real window: two people of their own accounts on the fake server share a
vault; alice works in the window, bob on a second device headless. A room's messages are read,
a message sent shows at once and is confirmed, bob's reply arrives while the room is open, an
edit keeps the earlier version, a delete goes for both, and the safety numbers match. A room's
picker opened before the screen has read the vault lists its people once it has. A room bob
makes shows in alice's open list with its count, and one made while her program was closed
counts its messages at the next start."""

import base64
import json
import sys
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Device, Keys, WindowTest, main  # noqa: E402
from selenium.webdriver.remote.file_detector import UselessFileDetector  # noqa: E402


def http(method, url, body=None):
    request = urllib.request.Request(url, data=None if body is None else json.dumps(body).encode(), method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read() or b"null")


class Person(Device):
    def environment(self):
        env = super().environment()
        env["NIMBREL_TUNNEL"] = "off"
        env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1,localhost"
        return env

    def enroll(self, server, name):
        self.cmd("identity_create", {"deviceName": f"{name}'s laptop", "profileName": name})
        token = http("POST", server.url + "/_fake/enroll-tokens", {})["token"]
        self.cmd("server_enroll", {"link": server.url + "/enroll/" + token, "username": name})
        self.cmd("prefs_put", {"prefs": {"onboarded": True}})


class Messages(WindowTest):
    def shows(self, w, css, text):
        w.wait(lambda: w.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])]"
            ".some(e => e.getClientRects().length > 0 && e.textContent.includes(arguments[1]))", css, text),
            f"{css} reading {text!r}")

    def gone(self, w, css, text):
        w.wait(lambda: not w.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])].some(e => e.textContent.includes(arguments[1]))",
            css, text), f"no {css} reading {text!r}")

    def shared_vault(self):
        """Alice and bob, each of an account of their own, share alice's vault "Shared", of which
        alice keeps a copy (which keeps the server's event stream open, bringing new messages)."""
        alice, bob = Person(self.root, "alice"), Person(self.root, "bob")
        alice.enroll(self.server, "alice")
        bob.enroll(self.server, "bob")
        server_id = http("GET", self.server.url + "/api/v1/server")["id"]
        vault = alice.cmd("vault_create", {"server": self.server.url, "name": "Shared"})["id"]
        http("POST", self.server.url + "/_fake/vault-members", {"vault": vault, "username": "bob"})
        bob.cmd("vaults_list")
        copy = Path(self.root) / "alice-copy"
        copy.mkdir()
        alice.keep_copy(vault, copy)
        return alice, bob, server_id, vault

    def test_room_exchange_edit_delete_and_safety_numbers(self):
        alice, bob, server_id, vault = self.shared_vault()
        bob_id = "bob@" + server_id
        # Bob's device stocks its key packages, so that a room can take him in.
        bob.cmd("messages_conversations", {"vault": vault})

        w = self.open_window(alice)
        w.shows_synced("Shared")
        w.screen("messages")
        self.shows(w, ".messages-conversations li", "No conversations yet")
        w.screenshot("messages-empty")

        # A room made from the picker, with a title.
        w.click(".messages-new-room")
        w.type("dialog[open] input[name='title']", "Plans")
        w.click_text("dialog[open] label.choice", "bob")
        w.screenshot("new-room")
        w.click_text("dialog[open] button", "Create")
        self.shows(w, ".messages-title", "Plans")
        room = w.driver.execute_script("return document.querySelector('.messages-conversation[aria-current=true]').dataset.conversation")
        listed = bob.cmd("messages_conversations", {"vault": vault})
        self.assertEqual([c["title"] for c in listed if c["id"] == room], ["Plans"])
        bob.cmd("messages_page", {"vault": vault, "conversation": room})
        bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": "b1", "refs": [],
                                  "text": "Hello alice"})
        self.shows(w, ".messages-item .messages-text", "Hello alice")
        self.shows(w, ".messages-item .messages-meta", "bob")
        w.screenshot("room-opened")

        # Sent: shown at once, then confirmed by the answer; bob reads it.
        w.type(".messages-input", "Hi bob")
        w.keys(Keys.ENTER)
        self.shows(w, ".messages-mine .messages-text", "Hi bob")
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.messages-mine')?.dataset.state") == "sent", "the message confirmed")
        texts = lambda: [m["text"] for m in bob.cmd("messages_page", {"vault": vault, "conversation": room})["messages"]]
        self.assertEqual(texts(), ["Hello alice", "Hi bob"])
        w.screenshot("message-sent")

        # Bob answers while the room is open.
        bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": "b2", "refs": [],
                                  "text": "See you at six"})
        self.shows(w, ".messages-item .messages-text", "See you at six")
        w.screenshot("reply-arrived")

        # An edit, its earlier version shown from the mark.
        w.click_text(".messages-mine .messages-actions button", "Edit")
        field = w.find("dialog[open] input")
        w.type(field, "Hi bob, see you")
        w.keys(Keys.ENTER)
        self.shows(w, ".messages-mine .messages-text", "Hi bob, see you")
        w.click(".messages-mine .messages-edited")
        self.shows(w, "dialog[open] .messages-history", "Hi bob")
        w.screenshot("edit-history")
        w.keys(Keys.ESCAPE)
        self.assertEqual(texts(), ["Hello alice", "Hi bob, see you", "See you at six"])

        # A delete after the question, gone on both sides.
        w.click_text(".messages-mine .messages-actions button", "Delete")
        w.click_text("dialog[open] button", "Delete")
        self.gone(w, ".messages-text", "Hi bob, see you")
        self.assertEqual(texts(), ["Hello alice", "See you at six"])
        w.screenshot("message-deleted")

        # The room renamed and bob made an admin, as the server keeps it for him too.
        w.click(".messages-manage")
        w.type("dialog[open] form.row input", "Trip")
        w.click_text("dialog[open] form.row button", "Rename")
        self.shows(w, ".messages-title", "Trip")
        role = w.find(f"dialog[open] .messages-members li[data-user='{bob_id}'] select")
        w.click(role)
        w.click(f"dialog[open] .messages-members li[data-user='{bob_id}'] option[value='admin']")
        w.wait(lambda: any(m == {"user": bob_id, "role": "admin"} for c in bob.cmd("messages_conversations", {"vault": vault})
                           if c["id"] == room for m in c["members"]), "bob an admin")
        self.assertEqual([c["title"] for c in bob.cmd("messages_conversations", {"vault": vault}) if c["id"] == room],
                         ["Trip"])
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('dialog[open] .dialog-title')?.textContent") == "Room · Trip",
            "the dialog's heading renamed")
        w.screenshot("room-managed")
        w.keys(Keys.ESCAPE)

        # Safety numbers: the same digits on both sides, the code shown, bob marked verified.
        w.click(f".messages-people li[data-user='{bob_id}'] .messages-safety")
        digits = w.wait(lambda: w.driver.execute_script(
            "return [...document.querySelectorAll('dialog[open] .messages-safety-digits span')]"
            ".map(e => e.textContent).join('')"), "the safety number")
        on_bob = bob.cmd("messages_safety", {"vault": vault, "user": "alice@" + server_id})
        self.assertEqual(len(digits), 60)
        self.assertEqual(digits, on_bob["digits"])
        w.find("dialog[open] img.qr")
        w.click_text("dialog[open] button", "Mark as verified")
        self.shows(w, "dialog[open] [data-verified='true']", "Verified")
        w.screenshot("safety-number")
        w.keys(Keys.ESCAPE)

        # More than a page: the room opens at its end, and earlier messages come on request.
        for i in range(49):
            bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": f"n{i}", "refs": [],
                                      "text": f"note {i}"})
        w.screen("assistant")
        w.screen("messages")
        self.shows(w, ".messages-item .messages-text", "note 48")
        # The list says how long it is; only the messages near the view are in the page.
        count = lambda: int(w.driver.execute_script(
            "return document.querySelector('.messages-item')?.getAttribute('aria-setsize') ?? 0"))
        self.assertEqual(count(), 50)
        self.assertLess(w.driver.execute_script("return document.querySelectorAll('.messages-item').length"), 50)
        self.gone(w, ".messages-text", "Hello alice")
        at_end = w.driver.execute_script(
            "const s = document.querySelector('.messages-scroll'); return s.scrollHeight - s.scrollTop - s.clientHeight")
        self.assertLess(at_end, 2)
        w.click(".messages-earlier")
        self.shows(w, ".messages-item .messages-text", "Hello alice")
        self.assertEqual(count(), 51)
        w.wait(lambda: w.visible(".messages-earlier") is None, "no earlier page left")
        # The earlier page keeps the reader's place; the person scrolls up to its first message.
        in_view = (
            "const s = document.querySelector('.messages-scroll'); s.scrollTop = 0;"
            "const box = s.getBoundingClientRect();"
            "return [...document.querySelectorAll('.messages-item .messages-text')].some(e => {"
            "  const r = e.getBoundingClientRect();"
            "  return e.textContent.includes('Hello alice') && r.height > 0 && r.top >= box.top && r.bottom <= box.bottom; })")
        w.wait(lambda: w.driver.execute_script(in_view), "Hello alice scrolled into view")
        w.screenshot("scrolled-back")
        self.assertEqual(w.errors(), [])

    def test_a_room_picker_opened_before_the_first_read_fills_with_the_vaults_people(self):
        alice, bob, server_id, vault = self.shared_vault()
        bob.cmd("messages_conversations", {"vault": vault})
        w = self.open_window(alice)
        w.shows_synced("Shared")
        # The screen and the dialog opened in one turn of the page, before any command can
        # answer: the picker says it is reading, then lists bob.
        busy = w.driver.execute_script(
            "document.querySelector(\".rail-button[data-screen='messages']\").click();"
            "document.querySelector('.messages-new-room').click();"
            "return document.querySelector('dialog[open] .messages-picker').getAttribute('aria-busy')")
        self.shows(w, "dialog[open] label.choice", "bob")
        self.gone(w, "dialog[open] .messages-picker", "Nobody else")
        self.assertEqual(busy, "true")
        w.type("dialog[open] input[name='title']", "Early")
        w.click_text("dialog[open] label.choice", "bob")
        w.click_text("dialog[open] button", "Create")
        self.shows(w, ".messages-title", "Early")
        self.assertEqual(w.errors(), [])

    def bobs_room(self, bob, vault, alice_id, title, texts):
        """Bob makes a room with alice and writes in it, all on his own device."""
        room = bob.cmd("messages_room_create", {"vault": vault, "title": title, "members": [alice_id]})["id"]
        bob.cmd("messages_page", {"vault": vault, "conversation": room})
        for i, text in enumerate(texts):
            bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": f"{title}{i}", "refs": [],
                                      "text": text})
        return room

    def counts(self, w):
        """The rail's badge and each listed conversation's count."""
        return w.driver.execute_script(
            "return [document.querySelector(\".rail-button[data-screen='messages'] .rail-badge\")?.textContent ?? null,"
            " Object.fromEntries([...document.querySelectorAll('.messages-conversation')].map((b) =>"
            "   [b.querySelector('.grow').textContent, b.querySelector('.messages-unread')?.textContent ?? null]))]")

    def test_rooms_made_elsewhere_show_with_their_counts_open_or_after_a_restart(self):
        alice, bob, server_id, vault = self.shared_vault()
        alice_id = "alice@" + server_id
        bob.cmd("messages_conversations", {"vault": vault})
        alice.cmd("messages_conversations", {"vault": vault})

        # The list open: bob's new room and its message come into it, counted.
        w = self.open_window(alice)
        w.shows_synced("Shared")
        w.screen("messages")
        self.shows(w, ".messages-conversations li", "No conversations yet")
        self.bobs_room(bob, vault, alice_id, "Lunch", ["Noon?"])
        self.shows(w, ".messages-conversation", "Lunch")
        w.wait(lambda: self.counts(w) == ["1", {"Lunch": "1"}], "Lunch counted on the rail and in the list")
        w.screenshot("new-room-in-open-list")
        self.assertEqual(w.errors(), [])
        w.close()
        self.windows.remove(w)

        # Closed meanwhile: a second room with two messages, and one more in the first.
        self.bobs_room(bob, vault, alice_id, "Trip", ["Train or car?", "I can drive"])
        lunch = next(c["id"] for c in bob.cmd("messages_conversations", {"vault": vault}) if c["title"] == "Lunch")
        bob.cmd("messages_post", {"vault": vault, "conversation": lunch, "clientId": "l2", "refs": [],
                                  "text": "Or one?"})
        w = self.open_window(alice)
        w.shows_synced("Shared")
        # The rail counts them before the screen is opened, and the list says where they are.
        w.wait(lambda: self.counts(w)[0] == "4", "the rail's count of four")
        w.screenshot("rail-after-restart")
        w.screen("messages")
        w.wait(lambda: self.counts(w) == ["4", {"Lunch": "2", "Trip": "2"}], "each room's count")
        w.screenshot("counts-after-restart")
        # Read, a room's count goes, and stays gone at the next list.
        w.click_text(".messages-conversation", "Trip")
        self.shows(w, ".messages-item .messages-text", "I can drive")
        w.wait(lambda: self.counts(w) == ["2", {"Lunch": "2", "Trip": None}], "Trip read")
        self.assertEqual(w.errors(), [])

    def test_references_mode_and_code_comparison(self):
        alice, bob, server_id, vault = self.shared_vault()
        alice_id, bob_id = "alice@" + server_id, "bob@" + server_id
        alice.cmd("fs_write", {"vault": vault, "path": "Plan.md", "text": "# Plan\n\n- [ ] buy milk\n"})
        alice.cmd("fs_write", {"vault": vault, "path": "Files/receipt.txt", "text": "1 milk\n"})
        bob.cmd("messages_conversations", {"vault": vault})
        room = alice.cmd("messages_room_create", {"vault": vault, "title": "Plans", "members": [bob_id],
                                                  "history": "from_now"})["id"]
        # Alice's device makes the room's group, then takes bob's in.
        alice.cmd("messages_page", {"vault": vault, "conversation": room})
        bob.cmd("messages_page", {"vault": vault, "conversation": room})

        w = self.open_window(alice)
        w.shows_synced("Shared")
        w.screen("messages")
        w.click(f".messages-conversation[data-conversation='{room}']")
        self.shows(w, ".messages-title", "Plans")

        # A page and a task picked from the composer by keys, then sent with the text.
        w.type(".messages-input", "see these")
        w.keys(Keys.CONTROL, Keys.SHIFT, "a")
        self.shows(w, "dialog[open] .picker-item", "receipt.txt")
        w.type("dialog[open] .picker-input", "Plan")
        self.shows(w, "dialog[open] .picker-item[aria-selected=true]", "Plan")
        w.keys(Keys.ENTER)
        self.shows(w, ".messages-compose-ref", "Plan")
        w.click(".messages-refer")
        w.type("dialog[open] .picker-input", "buy milk")
        self.shows(w, "dialog[open] .picker-item[aria-selected=true]", "Task · Plan.md:3")
        w.screenshot("reference-picker")
        w.keys(Keys.ENTER)
        self.shows(w, ".messages-compose-ref", "buy milk")
        w.screenshot("references-in-composer")
        w.click(".messages-input")
        w.keys(Keys.ENTER)
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.messages-mine')?.dataset.state") == "sent", "the message confirmed")
        self.assertEqual(w.driver.execute_script("return document.querySelectorAll('.messages-compose-ref').length"), 0)
        got = bob.cmd("messages_page", {"vault": vault, "conversation": room})["messages"][-1]
        self.assertEqual(got["text"], "see these")
        self.assertEqual([(r["kind"], r["path"], r.get("line")) for r in got["refs"]],
                         [("note", "Plan.md", None), ("task", "Plan.md", 3)])
        self.shows(w, ".messages-mine .messages-ref", "Plan")
        self.shows(w, ".messages-mine .messages-ref", "buy milk")
        self.assertEqual(w.driver.execute_script(
            "return [...document.querySelectorAll('.messages-mine .messages-ref')].map(e => e.textContent)"),
            ["Page: Plan", "Task: buy milk"])
        w.screenshot("references-sent")

        # The vault's conversations kept as records, after the question, and back.
        pick = w.find(".messages-mode-pick")
        self.assertEqual(pick.get_attribute("value"), "e2e")
        w.click(pick)
        w.click(".messages-mode-pick option[value='records']")
        w.click_text("dialog[open] button", "Keep as records")
        self.shows(w, ".messages-header", "Kept as records")
        w.wait(lambda: w.driver.execute_script("return document.querySelector('.messages-mode-now')?.dataset.mode") == "records",
               "the mode shown as records")
        self.assertTrue(all(c.get("records") for c in bob.cmd("messages_conversations", {"vault": vault})))
        w.screenshot("kept-as-records")
        w.click(".messages-mode-pick")
        w.click(".messages-mode-pick option[value='e2e']")
        w.click_text("dialog[open] button", "Encrypt end to end")
        self.shows(w, ".messages-header", "End-to-end encrypted")
        self.assertFalse(any(c.get("records") for c in bob.cmd("messages_conversations", {"vault": vault})))

        # Bob's code read from a picture of his screen marks him verified; a picture without a
        # code says so and marks nothing.
        w.driver.file_detector = UselessFileDetector()
        w.click(f".messages-people li[data-user='{bob_id}'] .messages-safety")
        w.find("dialog[open] .messages-qr-read")
        w.driver.find_element("css selector", "dialog[open] .messages-qr-file").send_keys(
            str(Path(__file__).resolve().parents[2] / "public" / "apple-touch-icon.png"))
        self.shows(w, "dialog[open] .messages-qr-result", "No QR code could be read in that image.")
        self.shows(w, "dialog[open] [data-verified='false']", "Not verified")
        shot = Path(self.root) / "bob-screen.png"
        shot.write_bytes(base64.b64decode(bob.cmd("messages_safety", {"vault": vault, "user": alice_id})["qrPng"]))
        w.driver.find_element("css selector", "dialog[open] .messages-qr-file").send_keys(str(shot))
        self.shows(w, "dialog[open] [data-verified='true']", "Verified")
        w.screenshot("verified-by-code")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
