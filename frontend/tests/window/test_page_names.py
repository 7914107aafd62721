"""Names and text of pages in the real window, by real keys: a rename selects a page's whole
name (a dot in it is no extension) and a file's name up to its extension; the quick switcher
finds a name typed decomposed and creates "Notes.MD" as the New page dialog would; a name no
vault may hold is refused beside it as it is typed, with the reason; a direction control in a
page's text is drawn as a visible mark in the editor, the outline, the backlinks and the search
snippets, never obeyed."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, Keys, WindowTest, main  # noqa: E402

EDITOR = ".page-pane:not([hidden]) .cm-content"


class PageNames(WindowTest):
    def notes_with(self, pages):
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        root = Path(alpha.keep_copy(self.server.vault)["localPath"])
        for path, text in pages.items():
            alpha.cmd("fs_write", {"vault": self.server.vault, "path": path, "text": text, "parentRev": 0})
        w = self.open_window(alpha)
        w.ready()
        w.find(".screen-body[data-screen='notes'] .tree")
        return w, root

    def js(self, w, script, *args):
        return w.driver.execute_script(script, *args)

    def active(self, w, path):
        w.wait(lambda: self.js(w, "return document.querySelector('.page-tab.active')?.dataset.path ?? null") == path,
               f"{path} open")

    def selected(self, w):
        return self.js(w, "const i = document.querySelector('dialog[open] input');"
                          "return i.value.slice(i.selectionStart, i.selectionEnd)")

    def test_renames_the_switcher_and_names_no_vault_may_hold(self):
        w, root = self.notes_with({
            "Release 1.2.md": "# Release 1.2\n",
            "Index.md": "Ship [[Release 1.2]] soon.\n",
            "Scan.pdf": "%PDF-1.4\n",
            "Caf\u00e9.md": "# Café\n",
        })

        # Rename… on "Release 1.2": the whole name is selected, and what is typed is the name.
        w.click(".tree-row[data-path='Release 1.2.md']")
        self.active(w, "Release 1.2.md")
        w.keys(Keys.F2)
        w.find("dialog[open] input")
        w.wait(lambda: self.selected(w) == "Release 1.2", "the whole name selected")
        w.screenshot("rename-selects-the-whole-name")
        w.keys("Notes 2.0")
        w.keys(Keys.ENTER)
        w.find(".tree-row[data-path='Notes 2.0.md']")
        self.assertTrue((root / "Notes 2.0.md").exists())
        self.assertFalse((root / "Notes 2.0.2.md").exists())
        w.wait(lambda: (root / "Index.md").read_text() == "Ship [[Notes 2.0]] soon.\n", "the link rewritten")

        # A file that is no page keeps its extension out of the selection.
        w.click(".tree-row[data-path='Scan.pdf']")
        self.active(w, "Scan.pdf")
        w.keys(Keys.F2)
        w.find("dialog[open] input")
        w.wait(lambda: self.selected(w) == "Scan", "the name without its extension selected")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible("dialog[open]") is None, "the dialog closed")

        # The switcher: "Café" typed decomposed is the page there, not a page to create.
        w.keys(Keys.CONTROL, "p")
        query = w.find("dialog[open] .picker-input")
        w.keys("Cafe\u0301")
        w.wait(lambda: query.get_attribute("value") == "Cafe\u0301", "the decomposed name typed")
        item = w.by_text("dialog[open] .picker-item[aria-selected='true']", "Caf")
        self.assertNotIn("Create", item.text)
        w.screenshot("switcher-decomposed-name")
        w.keys(Keys.ENTER)
        self.active(w, "Caf\u00e9.md")
        self.assertEqual(w.errors(), [])

        # Create "Notes.MD" makes the page the New page dialog would: "Notes.MD", not "Notes.MD.md".
        w.keys(Keys.CONTROL, "p")
        query = w.find("dialog[open] .picker-input")
        w.keys("Notes.MD")
        w.wait(lambda: query.get_attribute("value") == "Notes.MD", "the name typed")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "Create “Notes.MD”")
        w.keys(Keys.ENTER)
        self.active(w, "Notes.MD")
        self.assertTrue((root / "Notes.MD").exists())
        self.assertFalse((root / "Notes.MD.md").exists())

        # New page "a|b", "CON", "x:y": told beside the name, before Create, and why.
        w.click(".tree-tools [data-action='new-page']")
        field = w.find("dialog[open] input")
        for name, reason in [("a|b", "“a|b” cannot be a page: Windows allows no “|” in a name"),
                             ("CON", "“CON” cannot be a page: Windows keeps the name “CON” for a device"),
                             ("x:y", "“x:y” cannot be a page: Windows allows no “:” in a name")]:
            field.send_keys(Keys.CONTROL, "a")
            w.keys(name)
            w.by_text("dialog[open] .name-notes", reason)
            self.assertNotIn("wiki link", w.text_of("dialog[open] .name-notes"))
            if name == "a|b":
                w.screenshot("new-page-name-no-vault-may-hold")
            w.keys(Keys.ENTER)
            w.by_text("dialog[open] .name-error", reason)
            self.assertNotIn("invalid_path", w.text_of("dialog[open] .name-error"))
        w.keys(Keys.ESCAPE)
        for name in ("a|b.md", "CON.md", "x:y.md"):
            self.assertFalse((root / name).exists(), name)
        self.assertEqual(w.errors(), [])

    def test_direction_controls_in_a_page_are_drawn_as_marks(self):
        odd = "plain a\u202egnp.exe outside a link"
        w, root = self.notes_with({
            "Odd.md": f"# Head \u202eline\n\n{odd}\n![[pic.png]]\n",
            "Links.md": f"See [[Odd]] \u202ereversed after.\n",
        })
        w.click(".tree-row[data-path='Odd.md']")
        self.active(w, "Odd.md")
        line = w.by_text(f"{EDITOR} .cm-line", "plain")
        self.assertEqual(line.text, "plain a[U+202E]gnp.exe outside a link")
        self.assertEqual(len(line.find_elements(By.CSS_SELECTOR, ".cm-hidden-mark")), 1)
        w.screenshot("editor-direction-mark")

        # The outline's heading, and the backlink's line from the page that links here.
        heading = w.by_text(".outline button", "Head")
        self.assertEqual(heading.text, "Head [U+202E]line")
        self.assertEqual(len(heading.find_elements(By.CSS_SELECTOR, ".hidden-mark")), 1)
        w.click(".notes-info [role='tab'][data-tab='backlinks']")
        context = w.by_text(".backlink-context", "See")
        self.assertEqual(context.text, "See [[Odd]] [U+202E]reversed after.")
        w.screenshot("backlink-direction-mark")

        # The search's snippet.
        w.keys(Keys.CONTROL, Keys.SHIFT, "f")
        w.type(".search-input", "outside")
        snippet = w.by_text(".search-snippet", "plain")
        self.assertIn("a[U+202E]gnp.exe", snippet.text)
        self.assertEqual(len(snippet.find_elements(By.CSS_SELECTOR, ".hidden-mark")), 1)
        w.screenshot("search-snippet-direction-mark")
        self.assertEqual(w.errors(), [])

    def test_the_file_tree_reads_as_a_tree_and_tab_leaves_the_page(self):
        w, root = self.notes_with({"f000/note 0.md": "# note 0\n", "f000/note 2.md": "plain text\n- a list item\n"})
        tree = w.find(".tree[role='tree']")
        self.assertEqual(tree.aria_role, "tree")
        self.assertEqual(tree.accessible_name, "Files")
        folder = w.find(".tree-row[data-path='f000']")
        self.assertEqual((folder.aria_role, folder.accessible_name), ("treeitem", "f000"))
        self.assertEqual((folder.get_attribute("aria-level"), folder.get_attribute("aria-expanded")), ("1", "false"))
        w.click(folder)
        row = w.find(".tree-row[data-path='f000/note 0.md']")
        self.assertEqual(w.find(".tree-row[data-path='f000']").get_attribute("aria-expanded"), "true")
        # Named as the row shows it, not by its path.
        self.assertEqual((row.aria_role, row.accessible_name, row.get_attribute("aria-level")),
                         ("treeitem", "note 0", "2"))
        self.assertEqual(w.find("footer.statusbar").accessible_name, "Status bar")

        # Tab in plain text leaves the page; in a list item it indents.
        w.click(".tree-row[data-path='f000/note 2.md']")
        self.active(w, "f000/note 2.md")
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        w.keys(Keys.UP)
        w.keys(Keys.TAB)
        w.wait(lambda: "  - a list item" in (self.js(w, "return document.querySelector("
                                                        "'.page-pane:not([hidden])').pageText") or ""), "the item indented")
        w.keys(Keys.CONTROL, Keys.HOME)
        w.keys(Keys.TAB)
        w.wait(lambda: not self.js(w, "return !!document.activeElement?.closest('.cm-content')"), "the focus past the page")
        self.assertEqual(self.js(w, "return document.querySelector('.page-pane:not([hidden])').pageText"),
                         "plain text\n  - a list item\n")

        # Move reads as Rename does: the page's name, not its file's.
        w.keys(Keys.CONTROL, Keys.SHIFT, "m")
        w.by_text("dialog[open] .dialog-title", "Move “note 2”")
        w.keys(Keys.ESCAPE)
        w.keys(Keys.F2)
        w.by_text("dialog[open] .dialog-title", "Rename “note 2”")
        w.keys(Keys.ESCAPE)
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
