"""Quick capture in the real window: a link handed over by a deep link at start waits for
the window, opens the capture dialog filled in, and is saved as a page with its note and
tags; a text captured from the palette is saved too."""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402
from test_palette import button_of, quits  # noqa: E402
from test_tasks import find_text, page_text  # noqa: E402


class Capture(WindowTest):
    def test_link_from_a_deep_link_and_text_from_the_palette(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        vault = self.server.vault
        w = self.open_window(alpha, arguments=["nimbrel://capture?url=https%3A%2F%2Fexample.org%2Fgarden&text=Garden%20guide"])
        w.shows_synced("Notes")

        url = w.find("dialog[open] input[name='url']")
        self.assertEqual(url.get_attribute("value"), "https://example.org/garden")
        self.assertEqual(w.find("dialog[open] input[name='note']").get_attribute("value"), "Garden guide")
        w.type("dialog[open] input[name='tags']", "garden, #reading")
        w.screenshot("capture-link")
        w.click("dialog[open] .cap-save")
        toast = find_text(w, ".toast[role=status]", "Saved as ")
        path = re.search(r"Saved as (.+?\.md)\.", toast.get_attribute("textContent")).group(1)
        page = page_text(w, vault, path)
        self.assertIn("https://example.org/garden", page)
        self.assertIn("Garden guide", page)
        self.assertIn("garden", page)
        self.assertIn("reading", page)
        self.assertIsNone(w.visible("dialog[open]"))

        w.keys(Keys.CONTROL, Keys.SHIFT, "k")
        kind = w.find("dialog[open] select[name='kind']")
        kind.send_keys("A text")
        w.wait(lambda: kind.get_attribute("value") == "text", "the text kind")
        w.type("dialog[open] textarea[name='text']", "Buy seeds before March.")
        w.click("dialog[open] .cap-save")
        toast = find_text(w, ".toast[role=status]", "Saved as ")
        w.wait(lambda: any("Buy seeds before March." in page_text(w, vault, p)
                           for p in re.findall(r"Saved as (.+?\.md)\.", " ".join(
                               t.get_attribute("textContent") for t in w.driver.find_elements("css selector", ".toast[role=status]")))),
               "the captured text in its page")
        self.assertEqual(w.errors(), [])

    def test_capture_from_the_palette_takes_the_typing_and_a_quit_asks_before_dropping_it(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.keys(Keys.CONTROL, "k")
        query = w.find("dialog[open] .picker-input")
        w.keys("capture")
        w.wait(lambda: query.get_attribute("value") == "capture", "the query typed")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "Capture a link or a text")
        w.keys(Keys.ENTER)
        url = w.find("dialog[open] input[name='url']")
        # Typing goes into the link's field, not into the kind's list.
        w.wait(lambda: w.driver.execute_script("return document.activeElement?.name") == "url", "the link focused")
        w.keys("https://example.org/seeds")
        w.wait(lambda: url.get_attribute("value") == "https://example.org/seeds", "the link typed")
        self.assertEqual(w.find("dialog[open] select[name='kind']").get_attribute("value"), "url")
        w.screenshot("capture-from-the-palette-typed")

        # Ctrl+Q works from there, and asks before the typed capture is lost.
        w.keys(Keys.CONTROL, "q")
        question = w.by_text("dialog[open]", "would be lost")
        self.assertIn("Capture", question.text)
        w.screenshot("quit-asks-about-the-capture")
        w.click(button_of(w, "would be lost", "Cancel"))
        w.wait(lambda: not any("would be lost" in d.text for d in w.driver.find_elements("css selector", "dialog[open]")),
               "the question gone")
        self.assertEqual(w.find("dialog[open] input[name='url']").get_attribute("value"), "https://example.org/seeds")
        w.keys(Keys.CONTROL, "q")
        quits(w, lambda: w.click(button_of(w, "would be lost", "Quit anyway")))


if __name__ == "__main__":
    main()
