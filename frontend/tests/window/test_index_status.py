"""Some thousands of pages put into the copy's folder from outside while the window is open: once
the user syncs, the copy takes them in and its search index catches up, and the window's status
bar says that the vault is being indexed, with how far it has come, then nothing of it once the
index is done. What the bar said is also kept by the page as it changes, so that a machine that
indexes faster than the test looks still shows what was said."""

import shutil
import sqlite3
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import WindowTest, main  # noqa: E402

PAGES = 8000  # several batches of the index, well above what is said to be indexing
WORDS = "plan review budget supplier quarter summary chapter meeting figures draft".split()

# Keeps every text the bar's index region shows, as it changes.
RECORD = """
const region = document.querySelector('.statusbar .status-index');
window.__indexSaid = [];
new MutationObserver(() => window.__indexSaid.push(region.textContent)).observe(
  region, { childList: true, subtree: true, characterData: true });
return region.getAttribute('role');
"""


def page_text(i):
    words = " ".join(WORDS[(i + k) % len(WORDS)] for k in range(300))
    return f"# note {i}\n\n{words}\n"


class IndexStatus(WindowTest):
    def test_the_status_bar_says_a_large_index_while_it_is_built_and_then_nothing(self):
        vault = self.server.vault
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        root = Path(alpha.keep_copy(vault)["localPath"])

        w = self.open_window(alpha)
        w.shows_synced("Notes")
        self.assertEqual(w.driver.execute_script(RECORD), "status")
        self.assertEqual(w.text_of(".statusbar .status-index"), None, "nothing said while nothing is indexed")

        # Written beside the copy and moved in at once, as another program would put them there.
        outside = root.parent / "outside"
        for i in range(PAGES):
            page = outside / "imported" / f"f{i // 100:03}" / f"note {i}.md"
            page.parent.mkdir(parents=True, exist_ok=True)
            page.write_text(page_text(i))
        shutil.move(str(outside / "imported"), str(root / "imported"))

        w.click_text(".status-button", "Sync now")
        w.wait(lambda: any(t.startswith("Indexing “Notes”…") for t in self.said(w)), "the indexing to be said")
        w.wait(lambda: (self.said(w) or ["?"])[-1] == "", "the indexing to be said no more", timeout=180)
        said = [t for t in self.said(w) if t]
        self.assertTrue(all(t.startswith("Indexing “Notes”…") for t in said), said)
        counts = [t.removeprefix("Indexing “Notes”…") for t in said]
        number = w.driver.execute_script(f"return ({PAGES}).toLocaleString()")  # as the page writes it
        self.assertEqual(counts[0], f"0 of {number}")
        self.assertEqual(counts[-1], f"{number} of {number}")
        self.assertNotIn("Indexing", w.text_of(".statusbar"))
        w.screenshot("indexed")

        self.assertEqual(indexed_pages(alpha, vault), PAGES, "every page in the index once it is no more said")

    def said(self, w):
        return w.driver.execute_script("return window.__indexSaid")


def indexed_pages(device, vault):
    """The pages moved in that the copy's search index holds, read beside the program."""
    index = sqlite3.connect(f"file:{device.data / 'vaults' / vault / 'index.db'}?mode=ro", uri=True)
    try:
        return index.execute("SELECT count(*) FROM search_pages WHERE vault = ? AND path LIKE 'imported/%'",
                             (vault,)).fetchone()[0]
    finally:
        index.close()


if __name__ == "__main__":
    main()
