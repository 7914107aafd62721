"""Quick capture in the real window: a link handed over by a deep link at start waits for
the window, opens the capture dialog filled in, and is saved as a page with its note and
tags; a text captured from the palette is saved too."""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import Keys, WindowTest, main  # noqa: E402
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


if __name__ == "__main__":
    main()
