"""The notes screen's workspace and the ways around it, in the real window by clicks and keys:
tabs, folders and the right pane kept while another screen shows and brought back at the next
start; the keys between tabs and back and forward in one; the tree's own menu; the New page
dialog with a folder in the name; a picture pasted into a page; today's note; a folder deleted
in the window asked about once; names with direction controls drawn visibly."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "window"))
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from nimbrel_window import Keys, WindowTest, main  # noqa: E402

EDITOR = ".page-pane:not([hidden]) .cm-content"
LONG = "# Long\n\n" + "".join(f"line {i} of the long page\n" for i in range(1, 301))
# A pixel of a picture, as a page would embed it.
PNG = ("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


class Workspace(WindowTest):
    def copy_with(self, device, pages):
        device.sign_in(self.server)
        device.cmd("vaults_list")
        copy = device.cmd("vault_add_copy", {"vault": self.server.vault})
        for path, text in pages.items():
            device.cmd("fs_write", {"vault": self.server.vault, "path": path, "text": text, "parentRev": 0})
        device.cmd("sync_now", {"vault": self.server.vault})
        return copy

    def open_notes(self, device):
        w = self.open_window(device)
        w.ready()
        w.find(".screen-body[data-screen='notes'] .tree")
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector('.vault-name')?.textContent") == "Notes", "the vault's name")
        return w

    def js(self, w, script, *args):
        return w.driver.execute_script(script, *args)

    def tabs(self, w):
        return self.js(w, "return [...document.querySelectorAll('.page-tab')].map((t) => t.dataset.path)")

    def active(self, w):
        return self.js(w, "return document.querySelector('.page-tab.active')?.dataset.path ?? null")

    def wait_active(self, w, path):
        w.wait(lambda: self.active(w) == path, f"{path} to be the active tab")
        w.find(EDITOR)

    def cursor_line(self, w):
        # The text of the line the caret is on.
        return self.js(w, """
            const sel = getSelection(); if (!sel.rangeCount) return null;
            const node = sel.getRangeAt(0).startContainer;
            const line = (node.nodeType === 1 ? node : node.parentElement)?.closest('.cm-line');
            return line ? line.textContent : null""")

    def at_text(self, w, line, text):
        """An action chain with the pointer on `text` inside the editor line `line`."""
        dx, dy = self.js(w, """
            const [line, text] = arguments;
            const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
            for (let n = walker.nextNode(); n; n = walker.nextNode()) {
              const at = n.data.indexOf(text);
              if (at < 0) continue;
              const range = document.createRange(); range.setStart(n, at); range.setEnd(n, at + text.length);
              const r = range.getBoundingClientRect(), l = line.getBoundingClientRect();
              return [Math.round(r.left + r.width / 2 - (l.left + l.width / 2)), Math.round(r.top + r.height / 2 - (l.top + l.height / 2))];
            }
            return [0, 0];""", line, text)
        return ActionChains(w.driver).move_to_element_with_offset(line, dx, dy)

    def editor_text(self, w):
        return self.js(w, "return document.querySelector('.page-pane:not([hidden])')?.pageText ?? null")

    def open_row(self, w, path):
        w.click(f".tree-row[data-path='{path}']")
        self.wait_active(w, path)

    def test_tabs_folders_and_pane_come_back_after_another_screen_and_a_restart(self):
        alpha = self.device("alpha")
        copy = self.copy_with(alpha, {"Long.md": LONG, "Projects/Plan.md": "# Plan\n\nSee [[Long]].\n", "Gone.md": "# Gone\n",
                               "Projects/Deep/Note.md": "# Note\n"})
        w = self.open_notes(alpha)
        self.open_row(w, "Long.md")
        # The caret far down the page, the view scrolled there, by keys.
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        w.keys(*([Keys.UP] * 50))
        w.wait(lambda: self.cursor_line(w) == "line 251 of the long page", "the caret on line 251")
        w.click(".tree-row[data-path='Projects']")
        self.open_row(w, "Projects/Plan.md")
        self.open_row(w, "Gone.md")
        self.open_row(w, "Projects/Plan.md")
        w.click(".panel-tab[data-tab='backlinks']")
        self.assertEqual(self.tabs(w), ["Long.md", "Projects/Plan.md", "Gone.md"])
        w.screenshot("three-tabs")

        # The tab keys, in order and around the end.
        w.click(EDITOR)
        for keys, expected in [((Keys.CONTROL, Keys.TAB), "Gone.md"), ((Keys.CONTROL, Keys.TAB), "Long.md"),
                               ((Keys.CONTROL, Keys.SHIFT, Keys.TAB), "Gone.md"), ((Keys.CONTROL, Keys.PAGE_UP), "Projects/Plan.md"),
                               ((Keys.CONTROL, Keys.PAGE_DOWN), "Gone.md"), ((Keys.CONTROL, Keys.PAGE_UP), "Projects/Plan.md")]:
            w.keys(*keys)
            self.wait_active(w, expected)

        # Another screen and back: the same tabs, the same one active, the folder still open.
        w.keys(Keys.CONTROL, "3")
        w.find(".screen-body:not([data-screen='notes'])")
        w.keys(Keys.CONTROL, "1")
        w.find(".screen-body[data-screen='notes'] .tree")
        self.wait_active(w, "Projects/Plan.md")
        self.assertEqual(self.tabs(w), ["Long.md", "Projects/Plan.md", "Gone.md"])
        self.assertEqual(self.js(w, "return document.querySelector(\".tree-row[data-path='Projects']\")?.getAttribute('aria-expanded')"), "true")
        self.assertEqual(self.js(w, "return document.querySelector(\".panel-tab[aria-selected='true']:not([data-tab='files'])\")?.dataset.tab"), "backlinks")
        w.click(".page-tab[data-path='Long.md'] .page-tab-title")
        self.wait_active(w, "Long.md")
        w.wait(lambda: self.cursor_line(w) == "line 251 of the long page", "the caret back on line 251")
        w.screenshot("back-from-another-screen")
        w.click(".page-tab[data-path='Projects/Plan.md'] .page-tab-title")
        self.wait_active(w, "Projects/Plan.md")
        time.sleep(1.5)  # the workspace is written a moment after the last change
        w.close()
        w.close = lambda: None  # kept in the list, so that its screenshots stay

        # A page deleted while the window was closed: its tab closes quietly at the start.
        (Path(copy["localPath"]) / "Gone.md").unlink()
        w = self.open_notes(alpha)
        w.wait(lambda: self.tabs(w) == ["Long.md", "Projects/Plan.md"], "the two tabs brought back")
        self.wait_active(w, "Projects/Plan.md")
        self.assertEqual(self.js(w, "return document.querySelector(\".tree-row[data-path='Projects']\")?.getAttribute('aria-expanded')"), "true")
        self.assertEqual(self.js(w, "return document.querySelector(\".panel-tab[data-tab='backlinks']\").getAttribute('aria-selected')"), "true")
        restored = self.js(w, "return Number(document.querySelector('.notes').dataset.restoredMs)")
        self.assertGreater(restored, 0)
        w.screenshot("restored-after-restart")
        w.click(".page-tab[data-path='Long.md'] .page-tab-title")
        self.wait_active(w, "Long.md")
        w.wait(lambda: self.cursor_line(w) == "line 251 of the long page", "the caret on line 251 after the restart")
        # Scrolled there too: the caret's line is in view.
        self.assertTrue(self.js(w, """
            const r = getSelection().getRangeAt(0).getBoundingClientRect();
            const s = document.querySelector('.page-pane:not([hidden]) .cm-scroller').getBoundingClientRect();
            return r.top >= s.top && r.bottom <= s.bottom"""))
        self.assertEqual(w.errors(), [])

    def test_the_outline_empties_in_a_vault_with_no_page_open(self):
        alpha = self.device("alpha")
        self.copy_with(alpha, {"Plan.md": "# Plan\n\n## Goals\n"})
        other = alpha.cmd("vault_create", {"server": self.server.url, "name": "Other"})["id"]
        alpha.keep_copy(other)
        w = self.open_notes(alpha)
        self.open_row(w, "Plan.md")
        w.by_text(".outline button", "Goals")
        w.click(".vault-switcher button")
        w.type("dialog[open] .picker-input", "Other")
        w.by_text("dialog[open] .picker-item[aria-selected='true']", "Other")
        w.keys(Keys.ENTER)
        w.wait(lambda: self.js(w, "return document.querySelector('.vault-name')?.textContent") == "Other", "Other open")
        w.wait(lambda: self.js(w, "return document.querySelector('.outline-panel')?.textContent") == "No page is open.",
               "the outline of no page")
        self.assertEqual(self.tabs(w), [])
        w.screenshot("outline-after-vault-switch")
        self.assertEqual(w.errors(), [])

    def test_tree_menu_new_page_in_a_folder_links_back_and_forward(self):
        alpha = self.device("alpha")
        copy = self.copy_with(alpha, {"Home/Index.md": "# Index\n\nGo to [[Target]].\n", "Target.md": "# Target\n",
                               "r\u00e9sum\u00e9\u202Egnp.md": "# odd name\n"})
        w = self.open_notes(alpha)
        # The name with a direction control reads as its characters are, not reversed.
        self.assertEqual(self.js(w, "return document.querySelector(\".tree-row[data-path='r\u00e9sum\u00e9\u202Egnp.md'] .tree-name\").textContent"),
                         "r\u00e9sum\u00e9[U+202E]gnp")
        w.click(".tree-row[data-path='Home']")
        row = w.find(".tree-row[data-path='Home/Index.md']")
        ActionChains(w.driver).context_click(row).perform()
        menu = w.find(".context-menu[role='menu']")
        self.assertEqual([b.get_attribute("data-action") for b in menu.find_elements("css selector", "[role='menuitem']")],
                         ["open", "open-tab", "new-page", "new-folder", "rename", "move", "delete", "copy-link", "copy-path"])
        w.screenshot("tree-menu")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible(".context-menu") is None, "the menu closed")

        # From the keyboard: Shift+F10 on the focused row; the first item has the focus, arrows
        # move, Escape closes and gives the focus back.
        # The right press opened the menu only, no page.
        self.assertEqual(self.tabs(w), [])
        self.open_row(w, "Home/Index.md")
        w.keys(Keys.CONTROL, Keys.SHIFT, "e")
        w.wait(lambda: self.js(w, "return document.activeElement.classList.contains('tree')"), "the tree focused")
        w.keys(Keys.SHIFT, Keys.F10)
        # (The driver drops Shift from the text typed after this: the names below are lower case.)
        w.find(".context-menu[role='menu']")
        self.assertEqual(self.js(w, "return document.activeElement.dataset.action"), "open")
        w.keys(Keys.DOWN)
        w.keys(Keys.DOWN)
        self.assertEqual(self.js(w, "return document.activeElement.dataset.action"), "new-page")
        w.keys(Keys.UP)
        self.assertEqual(self.js(w, "return document.activeElement.dataset.action"), "open-tab")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible(".context-menu") is None, "the menu closed")
        self.assertTrue(self.js(w, "return document.activeElement.classList.contains('tree')"))

        # New page here, with a folder in the name: the dialog says where it goes.
        ActionChains(w.driver).context_click(w.find(".tree-row[data-path='Home/Index.md']")).perform()
        w.click(".context-menu [data-action='new-page']")
        field = w.find("dialog[open] input")
        w.type(field, "kitchen/recipes")
        w.wait(lambda: "“Home/kitchen” (a new folder)" in (w.text_of("dialog[open] .name-where") or ""), "where the page goes")
        w.screenshot("new-page-with-folder")
        w.keys(Keys.ENTER)
        self.wait_active(w, "Home/kitchen/recipes.md")
        w.find(".tree-row[data-path='Home/kitchen/recipes.md']")
        self.assertEqual((Path(copy["localPath"]) / "Home" / "kitchen" / "recipes.md").read_text(), "")

        # A name that cannot be is refused in the dialog, which keeps the name and the focus.
        w.click(".tree-tools [data-action='new-page']")
        field = w.find("dialog[open] input")
        w.type(field, "kitchen//bread")
        w.keys(Keys.ENTER)
        w.by_text("dialog[open] .name-error", "between “/”")
        self.assertEqual(field.get_attribute("value"), "kitchen//bread")
        self.assertTrue(self.js(w, "return document.activeElement === document.querySelector('dialog[open] input')"))
        w.screenshot("new-page-refused")
        w.keys(Keys.ESCAPE)
        w.wait(lambda: w.visible("dialog[open]") is None, "the dialog closed")
        self.assertEqual(w.errors(), [])

        # Rename refuses a "/" the same way.
        ActionChains(w.driver).context_click(w.find(".tree-row[data-path='Target.md']")).perform()
        w.click(".context-menu [data-action='rename']")
        w.type("dialog[open] input", "elsewhere/target")
        w.keys(Keys.ENTER)
        w.by_text("dialog[open] .name-error", "use Move")
        w.keys(Keys.ESCAPE)

        # Open in this tab from the menu, a link followed in the same tab, then back and forward.
        self.open_row(w, "Home/Index.md")
        w.wait(lambda: "[[Target]]" in (self.editor_text(w) or ""), "the index's text")
        line = w.by_text(".page-pane:not([hidden]) .cm-line", "Go to")
        self.at_text(w, line, "Target").key_down(Keys.CONTROL).click().key_up(Keys.CONTROL).perform()
        self.wait_active(w, "Target.md")
        self.assertNotIn("Home/Index.md", self.tabs(w))
        w.keys(Keys.ALT, Keys.LEFT)
        self.wait_active(w, "Home/Index.md")
        w.keys(Keys.ALT, Keys.RIGHT)
        self.wait_active(w, "Target.md")
        w.screenshot("link-followed-in-the-tab")
        self.assertEqual(w.errors(), [])

    def test_picture_pasted_today_and_a_folder_deleted_once(self):
        alpha = self.device("alpha")
        pages = {f"Old/note {i:02d}.md": f"note {i}\n" for i in range(24)}
        pages["Trips/Rome.md"] = "# Rome\n\n"
        pages["Tagged.md"] = "Water the tomatoes #garden\n\nSee [[Trips/Rome]].\n"
        copy = self.copy_with(alpha, pages)
        w = self.open_notes(alpha)

        # A tag is drawn as a tag; a link says how to follow it.
        self.open_row(w, "Tagged.md")
        self.assertEqual(self.js(w, "return document.querySelector('.page-pane:not([hidden]) .cm-tag')?.textContent"), "#garden")
        self.at_text(w, w.by_text(".page-pane:not([hidden]) .cm-line", "See"), "Rome").perform()
        w.by_text(".cm-link-hint", "Ctrl+click")
        w.screenshot("tag-and-link-hint")

        # A picture pasted at the end of a page is stored beside it and drawn at once.
        w.click(".tree-row[data-path='Trips']")
        self.open_row(w, "Trips/Rome.md")
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        self.js(w, """
            const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const data = new DataTransfer();
            data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
            document.querySelector('.page-pane:not([hidden]) .cm-content')
              .dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))""", PNG)
        w.wait(lambda: "![[Pasted image " in (self.editor_text(w) or ""), "the embed in the page")
        w.find(".page-pane:not([hidden]) .cm-image img")
        name = [p for p in (Path(copy["localPath"]) / "Trips").iterdir() if p.suffix == ".png"]
        self.assertEqual(len(name), 1)
        self.assertIn(f"![[{name[0].name}]]", self.editor_text(w))
        w.screenshot("picture-pasted")

        # Today's note from the palette: the desktop entry's page.
        w.keys(Keys.CONTROL, Keys.SHIFT, "p")
        w.type("dialog[open] input", "today's note")
        w.by_text("dialog[open] .picker-item", "Open today's note")
        w.keys(Keys.ENTER)
        today = time.strftime("%Y-%m-%d", time.localtime())
        self.wait_active(w, f"Daily/{today}.md")
        self.assertEqual(self.editor_text(w), f"# {today}\n")

        # A folder deleted in the window is asked about once: the confirmation, no held card.
        w.click(".tree-row[data-path='Old']")
        w.keys(Keys.DELETE)
        w.click_text("dialog[open] button", "Move to trash")
        w.wait(lambda: self.js(w, "return document.querySelectorAll(\".tree-row[data-path^='Old/']\").length") == 0, "the pages deleted")
        bravo = self.device("bravo")
        bravo.sign_in(self.server, index=1)
        bravo.cmd("vaults_list")

        def gone():
            # The server's own view, through a device that keeps no copy.
            return not any(e["path"].startswith("Old/") for e in bravo.cmd("fs_tree", {"vault": self.server.vault}))
        deadline = time.monotonic() + 90
        while not gone() and time.monotonic() < deadline:
            w.click_text(".status-button", "Sync now")
            time.sleep(2)
        self.assertTrue(gone(), "the deletes reached the server without a second question")
        w.click(".panel-tab[data-tab='conflicts']")
        w.wait(lambda: w.visible(".question[data-question='deletesHeld']") is None, "no held-deletes question")
        w.wait(lambda: "held" not in (w.text_of(".status-sync") or ""), "no held deletes in the status bar")
        w.screenshot("folder-deleted-once")
        self.assertEqual(w.errors(), [])



if __name__ == "__main__":
    main()
