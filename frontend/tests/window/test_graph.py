"""The graph screen in the real window: the vault's pages and their wiki links laid out,
filtered by folder and by tag, a page opened by a click on its node, and the links drawn the
ones the backlinks hold."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from nimbrel_window import By, Keys, WindowTest, main  # noqa: E402
from test_tasks import page_text  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

PAGES = {
    "Home.md": "Start at [[Plan]] and [[Reading list]]. #hub",
    "Plan.md": "---\ntags: [work]\n---\nSee [[Projects/Garden]] and [[Home]].",
    "Reading list.md": "[[Home]] [[Projects/Garden|the garden]]",
    "Projects/Garden.md": "#work Beds: [[Projects/Seeds]]",
    "Projects/Seeds.md": "Nothing links out.",
    "Lonely.md": "No links at all.",
}

# Links beside the page and at the top, through "../", in another case, and a file that is no
# page bearing a page's name: the pairs the backlinks hold, as (from, to).
LINKED = {
    "Plans.md": "The plans at the top.",
    "Notes/Plans.md": "The plans beside the reader.",
    "Notes/Reader.md": "[beside](Plans.md) [top](../Plans.md) [[Plans]] [[Deep/Leaf]]",
    "Notes/Deep/Leaf.md": "[r](../Reader.md) [t](../../Plans.md) [c](../reader.md) [[reader]] [[Garden]]",
    "Projects/Garden.md": "[p](/Notes/Plans.md) [[notes/plans]] [[Other/Garden]]",
    "Other/Garden": "a file that is no page",
}
HELD = {
    ("Notes/Deep/Leaf.md", "Notes/Reader.md"),
    ("Notes/Deep/Leaf.md", "Plans.md"),
    ("Notes/Reader.md", "Notes/Deep/Leaf.md"),
    ("Notes/Reader.md", "Notes/Plans.md"),
    ("Notes/Reader.md", "Plans.md"),
    ("Projects/Garden.md", "Notes/Plans.md"),
}


class GraphScreen(WindowTest):
    def window_on(self, pages):
        """The window of a device keeping a copy of the vault with `pages` written in it, open on
        it, synced."""
        alpha = self.device("alpha")
        alpha.sign_in(self.server)
        alpha.keep_copy(self.server.vault)
        for path, text in pages.items():
            alpha.cmd("fs_write", {"vault": self.server.vault, "path": path, "text": text})
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        return w

    def test_graph_drawn_filtered_and_followed(self):
        w = self.window_on(PAGES)
        vault = self.server.vault
        w.screen("graph")
        canvas = w.find(".graph-canvas[data-settled='true']")
        stat = lambda key: w.driver.execute_script(f"return document.querySelector('.graph-canvas').dataset.{key}")
        # The fake vault may hold pages of its own: count ours.
        self.assertGreaterEqual(int(stat("nodes")), len(PAGES))
        self.assertGreaterEqual(int(stat("links")), 6)
        mode = stat("mode")
        if mode == "3d":
            w.wait(lambda: stat("linksDrawn") == stat("links"), "every link in the picture")
        w.screenshot(f"graph-{mode}")

        # The most linked page leads the list.
        first = w.find(".graph-page")
        self.assertIn("Home", first.text)

        Select(w.by_text("label.graph-filter", "Folder").find_element(By.CSS_SELECTOR, "select")).select_by_value("Projects")
        w.wait(lambda: stat("nodes") == "2" and stat("links") == "1", "the Projects folder alone")
        Select(w.by_text("label.graph-filter", "Folder").find_element(By.CSS_SELECTOR, "select")).select_by_value("")
        Select(w.by_text("label.graph-filter", "Tag").find_element(By.CSS_SELECTOR, "select")).select_by_value("work")
        w.wait(lambda: stat("nodes") == "2" and stat("links") == "1", "the pages tagged work")
        self.assertEqual(sorted(b.get_attribute("data-path") for b in w.driver.find_elements(By.CSS_SELECTOR, ".graph-page")),
                         ["Plan.md", "Projects/Garden.md"])
        Select(w.by_text("label.graph-filter", "Tag").find_element(By.CSS_SELECTOR, "select")).select_by_value("")
        w.wait(lambda: int(stat("nodes")) >= len(PAGES), "every page again")
        canvas = w.find(".graph-canvas[data-settled='true']")

        # Pointed at from the list, the node stands highlighted; a click on it opens the page.
        ActionChains(w.driver).move_to_element(w.by_text(".graph-page", "Reading list")).perform()
        w.wait(lambda: stat("focusX") is not None, "the node's place")
        w.screenshot("graph-highlighted")
        w.driver.execute_script(
            "window.__opened = null; window.addEventListener('nimbrel:open-page', (e) => { window.__opened = e.detail; });")
        x, y = int(stat("focusX")), int(stat("focusY"))
        self.assertEqual(canvas.get_attribute("data-mode"), mode)
        size = canvas.size
        ActionChains(w.driver).move_to_element_with_offset(canvas, x - size["width"] // 2, y - size["height"] // 2).click().perform()
        w.find(".screen-body[data-screen='notes']")
        self.assertEqual(w.driver.execute_script("return window.__opened"), {"vault": vault, "path": "Reading list.md"})

        # Drawn flat, as without WebGL; the page opened last stands highlighted.
        w.screen("graph")
        w.find(".graph-canvas[data-settled='true']")
        w.click_text("label.graph-flat", "Flat")
        w.wait(lambda: stat("mode") == "2d" and stat("settled") == "true", "the flat drawing")
        self.assertIsNotNone(stat("focusX"))
        find = w.find(".graph-page[aria-current='true']")
        self.assertEqual(find.get_attribute("data-path"), "Reading list.md")
        w.screenshot("graph-2d")
        self.assertEqual(w.errors(), [])

    def test_a_graph_opened_again_shows_each_change_made_since(self):
        # What the graph read is kept between its openings: a page changed in the window, by
        # another program and on another device must each be read again.
        vault = self.server.vault
        alpha, bravo = self.device("alpha"), self.device("bravo")
        for index, device in enumerate((alpha, bravo)):
            device.sign_in(self.server, index=index)
        copy = alpha.keep_copy(vault)
        bravo.keep_copy(vault)
        for path, text in PAGES.items():
            alpha.cmd("fs_write", {"vault": vault, "path": path, "text": text})
        alpha.cmd("sync_now", {"vault": vault})
        bravo.cmd("sync_now", {"vault": vault})
        w = self.open_window(alpha)
        w.shows_synced("Notes")
        w.screen("graph")
        w.find(".graph-canvas[data-settled='true']")
        degree = lambda name: w.driver.execute_script(
            "const b = [...document.querySelectorAll('.graph-page')].find((b) => b.dataset.path === arguments[0]);"
            " return b ? Number(b.lastElementChild.textContent) : null", name)
        self.assertEqual([degree("Lonely.md"), degree("Projects/Seeds.md"), degree("Reading list.md")], [0, 1, 3])

        w.screen("notes")
        w.click(".tree-row[data-path='Lonely.md']")
        w.click(".page-pane:not([hidden]) .cm-content")
        w.keys(Keys.CONTROL, Keys.END)
        w.keys(" Back [home](Home.md)")
        w.wait(lambda: page_text(w, vault, "Lonely.md").endswith(" Back [home](Home.md)"), "the link typed and saved")
        (Path(copy["localPath"]) / "Projects" / "Seeds.md").write_text("Sown from [[Plan]] and [[Home]].\n")
        page = bravo.cmd("fs_read", {"vault": vault, "path": "Reading list.md"})
        bravo.cmd("fs_write", {"vault": vault, "path": "Reading list.md", "parentRev": page["entry"]["rev"],
                               "text": "[[Home]] [[Projects/Garden]] [[Lonely]]"})
        bravo.cmd("sync_now", {"vault": vault})
        w.click_text(".status-button", "Sync now")
        w.wait(lambda: "[[Lonely]]" in page_text(w, vault, "Reading list.md"), "bravo's change here")

        w.screen("graph")
        w.find(".graph-canvas[data-settled='true']")
        w.wait(lambda: [degree("Lonely.md"), degree("Projects/Seeds.md"), degree("Reading list.md")] == [2, 3, 4],
               "the links of all three changes")
        self.assertEqual(w.errors(), [])

    def test_names_of_the_hovered_node_its_neighbours_and_the_larger_nodes_zoomed_in(self):
        w = self.window_on(PAGES)
        w.screen("graph")
        w.click_text("label.graph-flat", "Flat")
        stat = lambda key: w.driver.execute_script(f"return document.querySelector('.graph-canvas').dataset.{key}")
        w.wait(lambda: stat("mode") == "2d" and stat("settled") == "true", "the flat drawing at rest")
        canvas = w.find(".graph-canvas")
        labels = lambda kind: w.driver.execute_script(
            "return [...document.querySelectorAll('.graph-label:not([hidden])')].filter((l) => l.dataset.kind === arguments[0])"
            ".map((l) => l.textContent).sort()", kind)

        # The pointer on a node: its name, and its neighbours' names.
        ActionChains(w.driver).move_to_element(w.by_text(".graph-page", "Home")).perform()
        w.wait(lambda: stat("focusX") is not None, "the node's place")
        x, y = int(stat("focusX")), int(stat("focusY"))
        size = canvas.size
        ActionChains(w.driver).move_to_element_with_offset(canvas, x - size["width"] // 2, y - size["height"] // 2).perform()
        w.wait(lambda: labels("focus") == ["Home"], "the hovered node named")
        w.wait(lambda: labels("near") == ["Plan", "Reading list"], "its neighbours named")
        self.assertEqual(canvas.get_attribute("title"), "Home.md")
        w.screenshot("graph-hover-names")

        # Zoomed far out, the dots crowd and only the pointed-at names stay; zoomed in, the
        # larger nodes are named where they have room.
        wheel = ("const c = document.querySelector('.graph-canvas'), r = c.getBoundingClientRect();"
                 "for (let i = 0; i < arguments[1]; i++) c.dispatchEvent(new WheelEvent('wheel', {deltaY: arguments[0],"
                 " clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true}));")
        w.driver.execute_script(wheel, 400, 12)
        w.wait(lambda: labels("large") == [], "no large node named in the crowd")
        w.driver.execute_script(wheel, -400, 12)
        w.wait(lambda: len(labels("large")) >= 2, "the larger nodes named zoomed in")
        # No two names cover each other.
        boxes = w.driver.execute_script(
            "return [...document.querySelectorAll('.graph-label:not([hidden])')].map((l) => { const r = l.getBoundingClientRect();"
            " return [r.left, r.top, r.right, r.bottom]; })")
        for i, a in enumerate(boxes):
            for b in boxes[i + 1:]:
                self.assertFalse(a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3], f"{a} covers {b}")
        w.screenshot("graph-zoomed-names")
        self.assertEqual(w.errors(), [])

    def window_holding_back(self, held):
        """The window on PAGES, the commands the page sends that `held` (JavaScript, of the message
        `m`) names held back until window.__release() is called."""
        w = self.window_on(PAGES)
        w.driver.execute_script(
            "const handler = window.webkit.messageHandlers.nimbrel, post = handler.postMessage.bind(handler);"
            " let release; window.__held = new Promise((r) => { release = r; }); window.__release = release;"
            f" handler.postMessage = (m) => ({held}) ? window.__held.then(() => post(m)) : post(m);")
        return w

    def test_drawn_while_the_pages_are_read_the_links_as_they_come(self):
        # The pages' answers held back on the page: the graph must not wait for the last one.
        w = self.window_holding_back("m.name === 'fs_read' && JSON.parse(m.payload).args.path === 'Home.md'")
        stat = lambda key: w.driver.execute_script(f"return document.querySelector('.graph-canvas')?.dataset.{key}")
        status = lambda: w.driver.execute_script("return document.querySelector('.graph-status')?.textContent")
        w.screen("graph")
        w.wait(lambda: stat("drawn") is not None and stat("drawn") == stat("nodes"), "every page drawn as a node")
        nodes = int(stat("nodes"))
        self.assertGreaterEqual(nodes, len(PAGES))
        # Home's own links wait; those to it, read, are drawn: Plan's and the reading list's.
        w.wait(lambda: int(stat("links")) >= 4, "the links read so far")
        self.assertIsNone(stat("complete"))
        links = int(stat("links"))
        w.wait(lambda: status() == f"{nodes} pages, {links} links · reading the pages… {nodes - 1} of {nodes}",
               "the status while the last page is read")
        self.assertEqual(w.driver.execute_script(
            "return [...document.querySelectorAll('.graph-page')].find((b) => b.dataset.path === 'Home.md')"
            "?.lastElementChild.textContent"), "2")
        w.screenshot("graph-while-reading")

        w.driver.execute_script("window.__release()")
        w.wait(lambda: stat("complete") == "true", "every page read")
        self.assertEqual(int(stat("links")), links + 2)
        w.find(".graph-canvas[data-settled='true']")
        self.assertEqual(status(), f"{nodes} pages, {links + 2} links")
        self.assertEqual(w.driver.execute_script(
            "return [...document.querySelectorAll('.graph-page')].find((b) => b.dataset.path === 'Home.md')"
            "?.lastElementChild.textContent"), "4")
        self.assertEqual(w.errors(), [])

    def test_a_page_found_before_the_graph_is_drawn_stays_found(self):
        # The vault's tree held back on the page: "Find a page" is typed before anything is drawn.
        w = self.window_holding_back("m.name === 'fs_tree'")
        stat = lambda key: w.driver.execute_script(f"return document.querySelector('.graph-canvas')?.dataset.{key}")  # noqa: E731
        w.screen("graph")
        w.type(".graph-search", "seeds")
        w.driver.execute_script("window.__release()")
        w.wait(lambda: stat("complete") == "true", "every page read")
        w.wait(lambda: w.driver.execute_script(
            "return document.querySelector(\".graph-page[aria-current='true']\")?.dataset.path") == "Projects/Seeds.md"
            and stat("focusX") is not None, "the page found highlighted in the graph")
        self.assertEqual(w.driver.execute_script(
            "return [...document.querySelectorAll('.graph-page')].map((b) => b.dataset.path)"), ["Projects/Seeds.md"])
        self.assertEqual(w.errors(), [])

    def test_the_links_drawn_are_the_ones_the_backlinks_hold(self):
        w = self.window_on(LINKED)
        pages = [p for p in LINKED if p.endswith(".md")]

        # Each page's backlinks, as the notes show them for it, opened from the graph's list.
        held = set()
        for path in pages:
            w.screen("graph")
            w.find(".graph-canvas[data-settled='true']")
            w.click(f".graph-page[data-path='{path}']")
            w.find(f".page-tab.active[data-path='{path}']")
            w.click(".panel-tab[data-tab='backlinks']")
            expected = sorted(f for f, t in HELD if t == path)
            shown = lambda: w.driver.execute_script(
                "const p = document.querySelector('.backlinks-panel'); return p.textContent.includes('Reading') ? null"
                " : [...p.querySelectorAll('.backlink')].map((b) => b.dataset.path).sort()")
            w.wait(lambda: shown() == expected, f"the backlinks of {path}")
            held |= {(f, path) for f in shown()}
            if path == "Notes/Plans.md":
                w.screenshot("backlinks-of-the-plans-beside")
        self.assertEqual(held, HELD)

        # The graph draws those links and no other: each page's count of links in and out.
        w.screen("graph")
        w.find(".graph-canvas[data-settled='true']")
        degrees = w.driver.execute_script(
            "return Object.fromEntries([...document.querySelectorAll('.graph-page')]"
            ".map((b) => [b.dataset.path, Number(b.lastElementChild.textContent)]))")
        for path in pages:
            self.assertEqual(degrees.get(path), sum(path in pair for pair in HELD), path)
        w.screenshot("graph-drawn-as-the-backlinks")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
