"""The assistant's chat in the real window, against the fake server's scripted model: a
question answered with two tool calls and a cited page, a text file attached, a delete the user
denies and then allows, the answer filed as a page, the conversation mirrored and deleted; a
failed call and an address that no model answers."""

import json
import sys
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
# The model's streams as the end-to-end tests of the assistant script them.
sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "testing" / "e2e"))
from agent_e2e import answer  # noqa: E402
from nimbrel_window import Keys, WindowTest, main  # noqa: E402
from selenium.webdriver.remote.file_detector import UselessFileDetector  # noqa: E402


def provider(server):
    return {"id": "fake", "kind": "chat", "adapter": "openai", "defaultModel": "m1", "baseUrl": server.url}


class Chat(WindowTest):
    def script(self, *replies):
        body = json.dumps({"path": "/v1/chat/completions", "replies": list(replies)}).encode()
        request = urllib.request.Request(self.server.url + "/testing/model/script", data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=30).read()

    def model_log(self):
        request = urllib.request.Request(self.server.url + "/testing/model/log",
                                         headers={"Authorization": "Bearer " + self.server.devices[0][1]})
        return [json.loads(b) for b in json.loads(urllib.request.urlopen(request, timeout=30).read())]

    def results(self, w):
        """The results of every tool card, open or not."""
        return w.driver.execute_script(
            "return [...document.querySelectorAll('.chat-tool-result')].map(e => e.textContent)")

    def shows(self, w, css, text):
        """Waits in the page itself: the turn repaints while it streams, and the driver's
        element lookups do not survive a node replaced under them."""
        w.wait(lambda: w.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0])]"
            ".some(e => e.getClientRects().length > 0 && e.textContent.includes(arguments[1]))", css, text),
            f"{css} reading {text!r}")

    def page(self, w, script, *args):
        return w.driver.execute_script(script, *args)

    def signed_in(self):
        """A device with the fake model as its provider and a copy of the vault."""
        alpha = self.device("alpha")
        alpha.sign_in(self.server, prefs={"providers": [provider(self.server)]})
        copy = Path(self.root) / "copy"
        copy.mkdir()
        alpha.keep_copy(self.server.vault, copy)
        return alpha, copy

    def ask(self, w, text):
        w.type(".chat-input", text)
        w.keys(Keys.ENTER)
        self.shows(w, ".chat-user", text)

    def test_question_with_tools_and_citation_confirmations_and_filing(self):
        alpha, copy = self.signed_in()
        alpha.cmd("fs_write", {"vault": self.server.vault, "path": "Plan.md",
                               "text": "# Plan\n\n## Goals\n\nBuy milk.\n\n## Risks\n\nNone.\n"})
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("assistant")
        self.shows(w, ".chat-new-endpoint", "This device (m1)")
        w.screenshot("assistant-empty")

        # A question whose answer searches, reads the page and cites it; the Markdown of the
        # answer is the model's: no markup of its own gets through.
        self.script(answer(calls=[("c1", "search", {"query": "milk"})]),
                    answer(calls=[("c2", "read_page", {"path": "Plan.md", "heading": "Goals"})]),
                    answer("You plan to buy **milk**, see [[Plan]] and [the shop](https://example.com/shop). "
                           "<img src=x onerror=alert(1)>"))
        w.click(".chat-new")
        w.find(".chat-input")
        self.ask(w, "what about milk?")
        self.shows(w, ".chat-assistant .chat-text", "You plan to buy")
        w.wait(lambda: self.page(w, "return [...document.querySelectorAll('.chat-assistant .chat-tool-state')]"
                                    ".map(e => e.textContent).join()") == "done,done",
               "both tool cards with their results")
        names = self.page(w, "return [...document.querySelectorAll('.chat-assistant .chat-tool-name')].map(e => e.textContent)")
        self.assertEqual(names, ["search", "read_page"])
        args = w.driver.execute_script(
            "return [...document.querySelectorAll('.chat-assistant .chat-tool-args')].map(e => e.textContent)")
        self.assertEqual(args, ["query: milk", "heading: Goals, path: Plan.md"])
        bubble = self.page(w, "const b = document.querySelector('.chat-assistant .chat-text');"
                              "return {imgs: b.querySelectorAll('img, script').length, text: b.textContent,"
                              " strong: b.querySelector('strong')?.textContent, href: b.querySelector('a:not([data-wiki])')?.getAttribute('href'),"
                              " wiki: [...b.querySelectorAll('a[data-wiki]')].map(a => a.textContent)}")
        self.assertEqual(bubble["imgs"], 0)
        self.assertIn("<img src=x onerror=alert(1)>", bubble["text"])
        self.assertEqual(bubble["strong"], "milk")
        self.assertEqual(bubble["href"], "https://example.com/shop")
        # The page the answer names is a link of its own, without its brackets.
        self.assertEqual(bubble["wiki"], ["Plan"])
        self.assertNotIn("[[Plan]]", bubble["text"])
        self.shows(w, ".chat-list-title", "what about milk?")
        # The second card opened: its arguments and the section it read.
        w.click(".chat-tool[data-tool='read_page'] summary")
        w.wait(lambda: "Buy milk." in (w.driver.execute_script(
            "return document.querySelector('.chat-tool[open] .chat-tool-result')?.textContent") or ""),
            "the section read, in the opened card")
        w.screenshot("answer-with-tools-and-citation")

        w.click_text(".chat-citation", "Plan")
        w.by_text("dialog[open] .chat-citation-page", "Buy milk.")
        w.screenshot("citation-opened")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible("dialog[open]") is None, "the source to close")

        # The wiki link opens the page in the notes screen, not in the system's browser.
        w.click(".chat-assistant .chat-text a[data-wiki='Plan']")
        w.find(".page-tab.active[data-path='Plan.md']")
        w.screen("assistant")
        w.click_text(".chat-list-title", "what about milk?")
        self.shows(w, ".chat-assistant .chat-text", "You plan to buy")

        # A text file attached from the picker goes to the model with the question.
        listing = Path(self.root) / "shopping.txt"
        listing.write_text("oat milk x2\n")
        # The program runs on this machine: the path goes to the field as typed.
        w.driver.file_detector = UselessFileDetector()
        w.driver.find_element("css selector", ".chat-file-input").send_keys(str(listing))
        self.shows(w, ".chat-attachment", "shopping.txt")
        self.script(answer("Noted the list."))
        self.ask(w, "here is my list")
        self.shows(w, ".chat-assistant .chat-text", "Noted the list.")
        sent = json.dumps(self.model_log()[-1]["messages"])
        self.assertIn("[attached file shopping.txt]\\noat milk x2", sent)
        self.assertEqual(self.page(w, "return document.querySelectorAll('.chat-attachment').length"), 0)
        w.screenshot("attachment-sent")

        # A delete asked about and denied: the page stays.
        self.script(answer(calls=[("d1", "delete_page", {"path": "Plan.md"})]), answer("I kept Plan.md."))
        self.ask(w, "delete the plan")
        self.shows(w, ".chat-confirm", "Delete Plan.md?")
        self.shows(w, ".chat-confirm-status", "left to answer")
        w.screenshot("confirm-asked")
        # The next question typed while the turn still runs outlives the turn's end.
        self.script(answer(calls=[("d2", "delete_page", {"path": "Plan.md"})]), answer("Deleted **Plan.md**."))
        w.type(".chat-input", "delete it after all")
        w.click_text(".chat-confirm button", "Deny")
        self.shows(w, ".chat-assistant .chat-text", "I kept Plan.md.")
        w.wait(lambda: any("the user denied deleting Plan.md" in r for r in self.results(w)), "the refusal as the result")
        self.assertTrue((copy / "Plan.md").exists())
        w.wait(lambda: self.page(w, "return !document.querySelector('.chat-live')"), "the turn stored")
        self.assertEqual(self.page(w, "return document.querySelector('.chat-input').value"), "delete it after all")
        w.screenshot("confirm-denied")

        # Asked again and allowed: the page goes.
        w.click(".chat-input")
        w.keys(Keys.ENTER)
        self.shows(w, ".chat-user", "delete it after all")
        self.shows(w, ".chat-confirm", "Delete Plan.md?")
        w.click_text(".chat-confirm button", "Allow")
        self.shows(w, ".chat-assistant .chat-text", "Deleted Plan.md.")
        w.wait(lambda: not (copy / "Plan.md").exists(), "Plan.md to be deleted")
        w.screenshot("confirm-allowed")

        # The last answer filed as a page of the vault.
        w.click(".chat-file")
        field = w.find("dialog[open] input")
        self.assertEqual(field.get_attribute("value"), "Assistant/what about milk")
        w.type(field, "Answers/Milk")
        w.screenshot("file-as-page")
        w.keys(Keys.ENTER)
        w.by_text(".toast[role=status]", "Filed as Answers/Milk.md")
        w.wait(lambda: (copy / "Answers" / "Milk.md").exists(), "the filed page on disk")
        self.assertIn("Deleted **Plan.md**.", (copy / "Answers" / "Milk.md").read_text())
        w.screenshot("filed")

        # Mirrored to the server from the header.
        w.click(".chat-mirror input")
        self.shows(w, ".chat-list-where", "This device, mirrored")
        self.assertEqual(w.errors(), [])

        # Deleted after the question: from this device first, which leaves the server's copy,
        # then that copy.
        w.click(".chat-delete")
        self.shows(w, "dialog[open]", "mirrored copy on the server stays")
        w.click_text("dialog[open] button", "Delete")
        self.shows(w, ".chat-list-where", "On the server")
        w.click(".chat-list-item")
        self.shows(w, ".chat-user", "what about milk?")
        w.click(".chat-delete")
        w.click_text("dialog[open] button", "Delete")
        self.shows(w, ".chat-list li", "No conversations yet")
        w.screenshot("deleted")
        self.assertEqual(w.errors(), [])

    def new_conversation(self, alpha):
        """The window open on a new conversation with the device's model."""
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("assistant")
        self.shows(w, ".chat-new-endpoint", "This device (m1)")
        w.click(".chat-new")
        w.find(".chat-input")
        return w

    def test_a_failed_call_and_a_turn_no_model_answered_say_so(self):
        alpha, copy = self.signed_in()
        w = self.new_conversation(alpha)

        # A call the tool refuses: its card says failed, and why, while the turn runs and once
        # the conversation is read back.
        self.script(answer(calls=[("w1", "write_page", {"path": "Plan.md"})]), answer("Done."))
        self.ask(w, "write the plan")
        self.shows(w, ".chat-assistant .chat-text", "Done.")
        w.wait(lambda: self.page(w, "return !document.querySelector('.chat-live')"), "the turn stored")
        self.shows(w, ".chat-tool-failed .chat-tool-state", "failed")
        self.shows(w, ".chat-tool-failed .chat-tool-error", "invalid arguments: content is required")
        self.assertFalse((copy / "Plan.md").exists())
        w.screenshot("tool-failed")

        # An address that answers a web page is no model: the turn ends in that failure where
        # the answer would be, not in an empty answer.
        self.script("<!doctype html><html><body>Sign in to your router</body></html>")
        self.ask(w, "are you there?")
        self.shows(w, ".chat-error", "provider fake: the endpoint answered an HTML page, not a model's stream")
        self.assertEqual(self.page(w, "return [...document.querySelectorAll('.chat-assistant .chat-text')]"
                                      ".map(e => e.textContent.trim())"), ["Done."])
        w.screenshot("no-model-answered")
        self.assertEqual(w.errors(), [])

    def test_turns_that_failed_read_so_once_reopened(self):
        alpha, copy = self.signed_in()
        w = self.new_conversation(alpha)
        cut = "provider fake: the answer was cut off (the stream ended before the model finished)"
        # An answer that stops before the model finished it, with a call in it that must not
        # run; then an address that answers no model.
        partial = "data: " + json.dumps({"choices": [{"index": 0, "delta": {"content": "Partial answer before the drop"}}]}) + "\n\n"
        call = "data: " + json.dumps({"choices": [{"index": 0, "delta": {"tool_calls": [
            {"index": 0, "id": "w", "type": "function",
             "function": {"name": "write_page", "arguments": json.dumps({"path": "Plan.md", "content": "x"})}}]}}]}) + "\n\n"
        self.script(partial + call)
        self.ask(w, "tell me about the plan")
        self.shows(w, ".chat-error", cut)
        self.script("<!doctype html><html><body>Sign in to your router</body></html>")
        self.ask(w, "are you there?")
        no_model = "provider fake: the endpoint answered an HTML page, not a model's stream"
        self.shows(w, ".chat-error", no_model)
        self.assertFalse((copy / "Plan.md").exists())
        w.close()
        self.windows.remove(w)

        # Reopened: each turn ends as it did live, the partial text marked by its error, the
        # question no model answered by that failure.
        w = self.open_window(alpha)
        w.screen("assistant")
        w.click(".chat-list-item")
        self.shows(w, ".chat-assistant .chat-text", "Partial answer before the drop")
        errors = lambda: self.page(w, "return [...document.querySelectorAll('.chat-message .chat-error')]"
                                      ".map(e => [e.closest('.chat-assistant').querySelector('.chat-text')?.textContent.trim() ?? '',"
                                      " e.textContent])")
        w.wait(lambda: len(errors()) == 2, "both failures shown")
        self.assertEqual(errors(), [["Partial answer before the drop", cut], ["", no_model]])
        self.assertEqual(self.page(w, "return [...document.querySelectorAll('.chat-user')].map(e => e.textContent)"),
                         ["tell me about the plan", "are you there?"])
        w.screenshot("failed-turns-reopened")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
