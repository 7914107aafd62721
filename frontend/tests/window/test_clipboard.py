"""Pictures and files from the real X clipboard pasted into a page with Ctrl+V, and files
dragged from another program onto the window with the real mouse: a pasted picture or file is
stored beside the page and named in it; a dropped file goes to the intake, the first one after
the window opened included, and never into the page as its address."""

import base64
import subprocess
import sys
import time
from pathlib import Path

from nimbrel_window import Keys, WindowTest, main, tool

EDITOR = ".page-pane:not([hidden]) .cm-content"
HERE = Path(__file__).resolve().parent
# A pixel (PNG), as another program would put it on the clipboard.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")



class Clipboard(WindowTest):
    def setUp(self):
        super().setUp()
        self.helpers = []

    def tearDown(self):
        super().tearDown()
        for helper in self.helpers:
            helper.terminate()
            try:
                helper.wait(10)
            except subprocess.TimeoutExpired:
                helper.kill()
                helper.wait()

    def js(self, w, script, *args):
        return w.driver.execute_script(script, *args)

    def editor_text(self, w):
        return self.js(w, "return document.querySelector('.page-pane:not([hidden])')?.pageText ?? null")

    def open_page(self, device, path, text):
        device.sign_in(self.server)
        device.cmd("vaults_list")
        copy = device.cmd("vault_add_copy", {"vault": self.server.vault})
        device.cmd("fs_write", {"vault": self.server.vault, "path": path, "text": text, "parentRev": 0})
        device.cmd("sync_now", {"vault": self.server.vault})
        w = self.open_window(device)
        w.ready()
        w.click(f".tree-row[data-path='{path}']")
        w.wait(lambda: self.js(w, "return document.querySelector('.page-tab.active')?.dataset.path ?? null") == path,
               f"{path} open")
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        return w, Path(copy["localPath"])

    def own_clipboard(self, device, target, data):
        """Puts `data` on the X clipboard as `target` with xclip, which serves it until another
        program takes the clipboard (or the test ends)."""
        source = device.home / "clipboard-source"
        source.write_bytes(data)
        env = device.environment()
        helper = subprocess.Popen([tool("xclip"), "-quiet", "-selection", "clipboard", "-t", target, "-i", str(source)],
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.helpers.append(helper)
        # xclip owns the selection once it answers a request for it.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            listed = subprocess.run([tool("xclip"), "-o", "-selection", "clipboard", "-t", "TARGETS"], env=env,
                                    capture_output=True, text=True)
            if target in listed.stdout.split():
                return
            time.sleep(0.1)
        raise AssertionError(f"xclip did not take the clipboard for {target}")

    def drag_source(self, device, files):
        """The toolkit drag source beside the window, offering `files`; answers the point to
        press on and its process, whose lines say when a drag ended."""
        helper = subprocess.Popen(["/usr/bin/python3", str(HERE / "drag_source.py"), "1250", "820", *map(str, files)],
                                  env=device.environment(), stdout=subprocess.PIPE, text=True)
        self.helpers.append(helper)
        line = helper.stdout.readline().split()
        if not line or line[0] != "ready":
            raise AssertionError("the drag source did not start")
        return (int(line[1]), int(line[2])), helper

    def drag(self, device, source, helper, to):
        """A real drag with the mouse: press on the source, move in steps onto `to` (screen
        pixels), let go; waits for the source to say its drag ended."""
        (x, y), (tx, ty) = source, to
        steps = ["mousemove", "--sync", str(x), str(y), "mousedown", "1"]
        for i in range(1, 21):
            steps += ["mousemove", "--sync", str(x + (tx - x) * i // 20), str(y + (ty - y) * i // 20), "sleep", "0.03"]
        steps += ["mousemove", "--sync", str(tx + 1), str(ty), "sleep", "0.2", "mouseup", "1"]
        subprocess.run([tool("xdotool"), *steps], env=device.environment(), check=True, timeout=60)
        if helper.stdout.readline().strip() != "ended":
            raise AssertionError("the drag did not end")

    def test_picture_pasted_from_the_clipboard_and_files_dropped_from_another_program(self):
        alpha = self.device("alpha")
        w, root = self.open_page(alpha, "Trip.md", "# Trip\n\n")

        # A picture another program copied: Ctrl+V stores it beside the page and embeds it.
        self.own_clipboard(alpha, "image/png", PNG)
        w.click(EDITOR)
        w.keys(Keys.CONTROL, "v")
        w.wait(lambda: "![[Pasted image " in (self.editor_text(w) or ""), "the embed in the page")
        stored = [p for p in root.iterdir() if p.suffix == ".png"]
        self.assertEqual(len(stored), 1)
        self.assertEqual(stored[0].read_bytes(), PNG)
        self.assertIn(f"![[{stored[0].name}]]", self.editor_text(w))
        w.find(".page-pane:not([hidden]) .cm-image img")
        w.screenshot("picture-pasted")
        text = self.editor_text(w)

        # Files dragged from another program onto the page go to the intake, the first drop
        # after the window opened included, and never into the page as their address.
        dropped = alpha.home / "report.txt"
        dropped.write_text("a report\n")
        source, helper = self.drag_source(alpha, [dropped])
        intake = alpha.data / "intake"
        for n in (1, 2):
            self.drag(alpha, source, helper, w.on_screen(EDITOR))
            w.wait(lambda: len(list(intake.glob("*-report.txt"))) == n, f"drop {n} in the intake")
            w.by_text("dialog[open]", "report.txt")
            w.screenshot(f"drop-{n}-captured")
            w.click_text("dialog[open] button", "Cancel")
            w.wait(lambda: not w.visible("dialog[open]"), "the capture dialog closed")
        self.assertEqual(self.editor_text(w), text)
        self.assertNotIn("file:", self.editor_text(w))

if __name__ == "__main__":
    main()
