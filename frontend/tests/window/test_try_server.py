"""Two people on the try-server as the README starts it (the fake server on a fixed address of
its own, not its first one): a direct message from a second user, posted headless, shows in the
open conversation and raises a desktop notification once the conversation is out of view; an
invitation made in one window is taken up through the welcome of a second data folder."""

import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, FakeServer, Keys, WindowTest, free_port, main, need  # noqa: E402
from test_messages import Person, http  # noqa: E402
from test_tasks import find_text, from_palette  # noqa: E402


class TryServer(FakeServer):
    """The fake server as scripts/try-server runs it: reached at the --listen address."""

    def __init__(self):
        port = free_port()
        self.process = subprocess.Popen(
            [need("NIMBREL_FAKESERVER"), "--devices", "1", "--listen", f"127.0.0.1:{port}"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.devices = []
        for line in self.process.stdout:
            if line.startswith("rendezvous"):
                break
        self.url = f"http://127.0.0.1:{port}"


class Notifications:
    """The Notify calls on the session bus, as dbus-monitor sees them."""

    def __init__(self):
        self.lines = []
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session", "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def text(self):
        return "".join(self.lines)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


class TryServerTest(WindowTest):
    def setUp(self):
        super().setUp()
        self.server.stop()
        self.server = TryServer()
        self.addCleanup(self.server.stop)

    def people(self):
        alice, bob = Person(self.root, "alice"), Person(self.root, "bob")
        alice.enroll(self.server, "alice")
        bob.enroll(self.server, "bob")
        return alice, bob

    def test_direct_message_arrives_in_the_open_conversation_and_notifies_out_of_view(self):
        alice, bob = self.people()
        server_id = http("GET", self.server.url + "/api/v1/server")["id"]
        vault = alice.cmd("vault_create", {"server": self.server.url, "name": "Shared"})["id"]
        http("POST", self.server.url + "/_fake/vault-members", {"vault": vault, "username": "bob"})
        copy = Path(self.root) / "alice-copy"
        copy.mkdir()
        alice.keep_copy(vault, copy)
        bob.cmd("vaults_list")
        bob.cmd("messages_conversations", {"vault": vault})
        notes = Notifications()
        self.addCleanup(notes.stop)

        w = self.open_window(alice)
        w.shows_synced("Shared")
        w.screen("messages")
        w.click(f".messages-people li[data-user='bob@{server_id}'] .messages-direct")
        direct = w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.messages-conversation[aria-current=true]')?.dataset.conversation"),
            "the direct conversation open")
        bob.cmd("messages_page", {"vault": vault, "conversation": direct})

        # Posted by bob while alice looks at the conversation: it shows within 2 s.
        bob.cmd("messages_post", {"vault": vault, "conversation": direct, "clientId": "b1", "refs": [],
                                  "text": "Are you in?"})
        posted = time.monotonic()
        w.by_text(".messages-item .messages-text", "Are you in?", timeout=2)
        self.assertLess(time.monotonic() - posted, 2)
        w.screenshot("direct-arrived")
        # In view in a focused window, it raises no notification. Without a notification
        # service on the test's bus the program says it could not show one; either counts.
        log = alice.home / "webdriver.log"
        raised = lambda: "New message" in notes.text() or "message notification not shown" in log.read_text(errors="replace")
        time.sleep(1)
        self.assertFalse(raised())

        # And the other way: alice answers by keys, bob reads it.
        w.type(".messages-input", "Yes, at six")
        w.keys(Keys.ENTER)
        w.wait(lambda: "Yes, at six" in [m["text"] for m in bob.cmd(
            "messages_page", {"vault": vault, "conversation": direct})["messages"]], "bob reads the answer")

        # Out of view (another screen): the next message raises its notification.
        w.screen("tasks")
        bob.cmd("messages_post", {"vault": vault, "conversation": direct, "clientId": "b2", "refs": [],
                                  "text": "Bring the map"})
        w.wait(raised, "a desktop notification for bob's message")
        # Back in the conversation the message is there, and nothing went wrong on the way.
        w.screen("messages")
        w.by_text(".messages-item .messages-text", "Bring the map")
        w.screenshot("direct-after-notification")
        self.assertEqual(w.errors(), [])

    def test_an_invitation_from_one_window_is_joined_through_the_welcome_of_another(self):
        owner = Person(self.root, "olga")
        owner.enroll(self.server, "olga")
        vault = owner.cmd("vault_create", {"server": self.server.url, "name": "Family"})["id"]
        copy = Path(self.root) / "olga-copy"
        copy.mkdir()
        owner.keep_copy(vault, copy)
        owner.cmd("fs_write", {"vault": vault, "path": "Shopping.md", "text": "# Shopping\n\n- [ ] bread\n"})
        owner.cmd("sync_now", {"vault": vault})
        o = self.open_window(owner, own_bus=True)
        o.shows_synced("Family")
        from_palette(o, "share this vault")
        o.click("dialog[open] .share-invite")
        link = find_text(o, "dialog[open] .share-link", "/join/").get_attribute("textContent")
        self.assertTrue(link.startswith(self.server.url + "/join/"), link)
        find_text(o, "dialog[open] .share-invites li", link)
        o.screenshot("invitation-made")
        o.click_text("dialog[open] button", "Done")

        # A second person, a data folder of their own, joins through the welcome.
        g = self.open_window(self.device("pavel"))
        g.click("[data-choice='create']")
        g.type(".welcome-step input", "Pavel's laptop")
        g.click_text(".welcome-step button", "Create identity")
        words = [li.text for li in g.wait(lambda: g.driver.find_elements(By.CSS_SELECTOR, ".phrase li"),
                                          "the recovery phrase")]
        for field in g.driver.find_elements(By.CSS_SELECTOR, "input[data-word]"):
            g.type(field, words[int(field.get_attribute("data-word")) - 1])
        g.click_text(".welcome-step button", "Continue")
        g.find(".welcome-step[data-step='server']")
        fields = g.driver.find_elements(By.CSS_SELECTOR, ".welcome-step input[type=text]")
        g.type(fields[0], link)
        g.type(fields[1], "pavel")
        find_text(g, ".welcome-step .offer", "Vault: Family")
        # The sender by name; the whole id, server and all, in the tooltip.
        sender = find_text(g, ".welcome-step .offer .invite-from", "olga")
        self.assertEqual(sender.text, "olga")
        self.assertTrue(sender.get_attribute("title").startswith("olga@"), sender.get_attribute("title"))
        g.screenshot("invitation-read")
        g.click_text(".welcome-step button", "Join")
        g.find(".welcome-step[data-step='vault']")
        g.by_text(".welcome-step .list li", "Family")
        g.screenshot("joined-vault-offered")
        g.click_text(".welcome-step .list button", "Keep a copy here")
        g.shows_synced("Family")
        find_text(g, "[role=treeitem]", "Shopping")
        g.screenshot("joined-notes")

        # The owner sees the new member, and the invitation is no longer open.
        from_palette(o, "share this vault")
        # Known by the name; the server's long id is left to the tooltip.
        member = find_text(o, "dialog[open] .share-members li", "pavel")
        self.assertNotIn("@", member.get_attribute("textContent"))
        self.assertTrue(member.find_element(By.CSS_SELECTOR, "[title]").get_attribute("title").startswith("pavel@"))
        find_text(o, "dialog[open] .share-invites li", "No open invitations.")
        o.screenshot("member-joined")
        self.assertEqual(o.errors(), [])
        self.assertEqual(g.errors(), [])


if __name__ == "__main__":
    main()
