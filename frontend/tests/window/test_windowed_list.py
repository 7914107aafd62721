"""The windowed list in the real window, where the engine lays the rows out: a conversation
longer than the page keeps the message a reader has scrolled back to in place while new ones
arrive from the other device, and follows its end once the reader is back there."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import test_messages  # noqa: E402
from nimbrel_window import WindowTest, main  # noqa: E402

# The first message wholly in the view and where its top stands in the view, in px.
IN_VIEW = """
const s = document.querySelector('.messages-scroll');
const box = s.getBoundingClientRect();
for (const e of document.querySelectorAll('.messages-item')) {
  const r = e.getBoundingClientRect();
  if (r.height > 0 && r.top >= box.top) return [e.querySelector('.messages-text')?.textContent ?? '', r.top - box.top];
}
return null;
"""
TO_END = "const s = document.querySelector('.messages-scroll'); return s.scrollHeight - s.scrollTop - s.clientHeight"
SET_SIZE = "return Number(document.querySelector('.messages-item')?.getAttribute('aria-setsize') ?? 0)"


class WindowedList(WindowTest):
    shows = test_messages.Messages.shows
    shared_vault = test_messages.Messages.shared_vault

    def test_a_conversation_keeps_the_reader_in_place_and_follows_its_end(self):
        alice, bob, server_id, vault = self.shared_vault()
        bob.cmd("messages_conversations", {"vault": vault})
        w = self.open_window(alice)
        w.shows_synced("Shared")
        w.screen("messages")
        # The picker lists the people the screen has read: wait for the screen's first read.
        self.shows(w, ".messages-conversations li", "No conversations yet")
        w.click(".messages-new-room")
        w.type("dialog[open] input[name='title']", "Long")
        w.click_text("dialog[open] label.choice", "bob")
        w.click_text("dialog[open] button", "Create")
        self.shows(w, ".messages-title", "Long")
        room = w.driver.execute_script(
            "return document.querySelector('.messages-conversation[aria-current=true]').dataset.conversation")
        bob.cmd("messages_page", {"vault": vault, "conversation": room})
        for i in range(40):
            # Some long, some short: the rows' heights are measured, not guessed.
            text = f"line {i} " + ("and more words to wrap the message over several lines " * (i % 4))
            bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": f"m{i}", "refs": [], "text": text})
        self.shows(w, ".messages-item .messages-text", "line 39")
        w.wait(lambda: w.driver.execute_script(SET_SIZE) == 40, "the forty messages listed")
        w.wait(lambda: w.driver.execute_script(TO_END) < 2, "the conversation at its end")

        # Scrolled back to the middle, a reader stays on the message read while more arrive.
        w.driver.execute_script("const s = document.querySelector('.messages-scroll'); s.scrollTop = s.scrollHeight / 2;")
        w.wait(lambda: w.driver.execute_script(IN_VIEW) is not None, "a message in view")
        read, at = w.driver.execute_script(IN_VIEW)
        for i in range(3):
            bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": f"n{i}", "refs": [], "text": f"news {i}"})
        w.wait(lambda: w.driver.execute_script(SET_SIZE) == 43, "the new messages listed")
        text, now = w.driver.execute_script(IN_VIEW)
        self.assertEqual(text, read)
        self.assertLess(abs(now - at), 2, "the message read stayed where it was")
        self.assertGreater(w.driver.execute_script(TO_END), 200, "the view did not jump to the end")
        w.screenshot("kept-in-place")

        # Back at the end, the end follows what arrives.
        w.driver.execute_script("const s = document.querySelector('.messages-scroll'); s.scrollTop = s.scrollHeight;")
        w.wait(lambda: w.driver.execute_script(TO_END) < 2, "back at the end")
        bob.cmd("messages_post", {"vault": vault, "conversation": room, "clientId": "last", "refs": [], "text": "the last word"})
        self.shows(w, ".messages-item .messages-text", "the last word")
        w.wait(lambda: w.driver.execute_script(TO_END) < 2, "the end followed")
        w.screenshot("followed-to-the-end")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
