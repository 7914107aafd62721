"""Importing a folder into the open vault in the real window, from the palette: a dry run
whose report names what would be written and what is skipped and why, then the run, and a
second dry run that finds everything already there."""

import os
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import WindowTest, main  # noqa: E402
from test_tasks import find_text, from_palette, page_text  # noqa: E402


class Import(WindowTest):
    def test_folder_imported_after_a_dry_run(self):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        folder = alpha.home / "old-notes"
        (folder / "Trips").mkdir(parents=True)
        (folder / "Garden.md").write_text("# Garden\n\nTomatoes in May.\n")
        (folder / "Trips" / "Lisbon.md").write_text("# Lisbon\n")
        os.symlink(folder / "Garden.md", folder / "link.md")
        w = self.open_window(alpha)
        w.shows_synced("Notes")

        from_palette(w, "import into")
        w.type("dialog[open] input[name='path']", str(folder))
        self.assertFalse(w.find("dialog[open] .import-run").is_enabled())
        w.click("dialog[open] .import-dry")
        find_text(w, "dialog[open] .import-counts", "2 found · 2 to write · 0 unchanged · 0 not written")
        find_text(w, "dialog[open] .import-issues li", "link.md — a symbolic link; links are not followed")
        w.screenshot("import-dry-run")
        with self.assertRaises(AssertionError):
            page_text(w, self.server.vault, "Garden.md")

        w.click("dialog[open] .import-run")
        find_text(w, "dialog[open] .import-counts", "2 found · 2 written")
        self.assertEqual(page_text(w, self.server.vault, "Garden.md"), "# Garden\n\nTomatoes in May.\n")
        self.assertEqual(page_text(w, self.server.vault, "Trips/Lisbon.md"), "# Lisbon\n")
        self.assertFalse(w.find("dialog[open] .import-run").is_enabled())
        # The notes tree behind the dialog has the imported files without waiting for a sync.
        w.find(".tree-row[data-path='Garden.md']", timeout=5)
        w.find(".tree-row[data-path='Trips']")
        w.screenshot("import-done")

        w.click("dialog[open] .import-dry")
        find_text(w, "dialog[open] .import-counts", "2 found · 0 to write · 2 unchanged")
        self.assertEqual(w.errors(), [])

    def test_names_from_an_old_code_page_are_read_and_said(self):
        """A folder unpacked from a zip made on Windows: its names are windows-1252 bytes."""
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        folder = alpha.home / "from-zip"
        folder.mkdir()
        (folder / os.fsdecode(b"Caf\xe9 r\xe9sum\xe9.md")).write_text("cv\n")
        (folder / os.fsdecode(b"Price \x80 list.md")).write_text("prices\n")
        w = self.open_window(alpha)
        w.shows_synced("Notes")

        from_palette(w, "import into")
        w.type("dialog[open] input[name='path']", str(folder))
        w.click("dialog[open] .import-dry")
        find_text(w, "dialog[open] .import-counts", "2 found · 2 to write")
        for shown, became in (("Caf\\xE9 r\\xE9sum\\xE9.md", "Café résumé.md"), ("Price \\x80 list.md", "Price € list.md")):
            find_text(w, "dialog[open] .import-issues li",
                      f"{shown} — imported as “{became}”: its name was not UTF-8, so it was read as windows-1252")
        w.screenshot("import-renamed")
        w.click("dialog[open] .import-run")
        find_text(w, "dialog[open] .import-counts", "2 found · 2 written")
        self.assertEqual(page_text(w, self.server.vault, "Café résumé.md"), "cv\n")
        self.assertEqual(page_text(w, self.server.vault, "Price € list.md"), "prices\n")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
