"""Pictures and files from the real X clipboard pasted into a page with Ctrl+V, and files
dragged from another program onto the window with the real mouse: a pasted picture or file is
stored beside the page and named in it, files copied in a file manager once the user agreed
and only those that are the user's own; a file dropped on the page's editor is attached beside
the page too, one dropped elsewhere goes to the intake, the first one after the window opened
included, and none goes into the page as its address."""

import base64
import os
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

from nimbrel_window import Keys, WindowTest, main, tool

EDITOR = ".page-pane:not([hidden]) .cm-content"
HERE = Path(__file__).resolve().parent
# A pixel (PNG), as another program would put it on the clipboard.
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


def picture(width, height):
    """A grey picture large enough to drop something on."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x80\x80\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))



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

    def open_page(self, device, path, text, files=None):
        device.sign_in(self.server)
        device.cmd("vaults_list")
        copy = device.cmd("vault_add_copy", {"vault": self.server.vault})
        for name, data in (files or {}).items():
            device.cmd("fs_write", {"vault": self.server.vault, "path": name,
                                    "bytesBase64": base64.b64encode(data).decode(), "parentRev": 0})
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

    def copy_files(self, device, files):
        """Files copied in a file manager: the toolkit clipboard owner offering them as one
        does (its list, a "text/uri-list" and their paths as text)."""
        helper = subprocess.Popen(["/usr/bin/python3", str(HERE / "drag_source.py"), "--copy", *map(str, files)],
                                  env=device.environment(), stdout=subprocess.PIPE, text=True)
        self.helpers.append(helper)
        if helper.stdout.readline().strip() != "ready":
            raise AssertionError("the clipboard owner did not start")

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
        w, root = self.open_page(alpha, "Trip.md", "# Trip\n\n![[view.png]]\n\n", {"view.png": picture(240, 160)})

        # A picture another program copied: Ctrl+V stores it beside the page and embeds it.
        self.own_clipboard(alpha, "image/png", PNG)
        w.click(EDITOR)
        w.keys(Keys.CONTROL, "v")
        w.wait(lambda: "![[Pasted image " in (self.editor_text(w) or ""), "the embed in the page")
        stored = [p for p in root.iterdir() if p.suffix == ".png" and p.name != "view.png"]
        self.assertEqual(len(stored), 1)
        self.assertEqual(stored[0].read_bytes(), PNG)
        self.assertIn(f"![[{stored[0].name}]]", self.editor_text(w))
        w.find(f".page-pane:not([hidden]) .cm-image img[alt='{stored[0].name}']")
        w.screenshot("picture-pasted")
        text = self.editor_text(w)

        # Files copied in a file manager, among them what no one asked for: the program's own
        # environment, a link to a system file and a FIFO, which would hold the paste for good.
        kept = alpha.home / "kept"
        kept.mkdir()
        wanted = {"a.png": PNG, "b.pdf": b"%PDF-1.4\n%%EOF\n", "notes.txt": b"some notes\n"}
        for name, data in wanted.items():
            (kept / name).write_bytes(data)
        os.symlink("/etc/hostname", kept / "hostname")
        os.mkfifo(kept / "pipe")
        listed = [kept / "a.png", "/proc/self/environ", kept / "b.pdf", kept / "hostname", kept / "pipe",
                  kept / "notes.txt"]
        refusals = ["“environ” was not added: it is one of the system's own files",
                    "“hostname” was not added: it is a link, not a file",
                    "“pipe” was not added: it is not a regular file"]
        before = sorted(p.name for p in root.iterdir())
        self.copy_files(alpha, listed)
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        w.keys(Keys.CONTROL, "v")
        # Each named with where it lies, so that a file from the system's or a secret folder shows.
        question = w.by_text("dialog[open]", "Attach 3 files beside this page: ~/kept/a.png, ~/kept/b.pdf, ~/kept/notes.txt?")
        for refusal in refusals:
            w.wait(lambda: any(refusal in e for e in w.errors()), refusal)
        w.screenshot("copied-files-asked")
        w.click_text("dialog[open] button", "Cancel")
        w.wait(lambda: not w.visible("dialog[open]"), "the question closed")
        self.assertEqual(sorted(p.name for p in root.iterdir()), before)
        self.assertEqual(self.editor_text(w), text)

        # Asked again and agreed: the three land beside the page, the picture embedded.
        w.click(EDITOR)
        w.keys(Keys.CONTROL, Keys.END)
        w.keys(Keys.CONTROL, "v")
        w.by_text("dialog[open]", "Attach 3 files beside this page")
        w.click_text("dialog[open] button", "Attach")
        w.wait(lambda: "[[notes.txt]]" in (self.editor_text(w) or ""), "the copied files named in the page")
        for name, data in wanted.items():
            self.assertEqual((root / name).read_bytes(), data)
        self.assertEqual(sorted(set(p.name for p in root.iterdir()) - set(before)), sorted(wanted))
        self.assertIn("![[a.png]]", self.editor_text(w))
        self.assertIn("[[b.pdf]]", self.editor_text(w))
        w.screenshot("copied-files-attached")
        text = self.editor_text(w)

        # A file dragged from another program and let go elsewhere in the window goes to the
        # intake, the first drop after the window opened included, and never into the page.
        dropped = alpha.home / "report.txt"
        dropped.write_text("a report\n")
        source, helper = self.drag_source(alpha, [dropped])
        intake = alpha.data / "intake"
        self.drag(alpha, source, helper, w.on_screen(".status-vault"))
        w.wait(lambda: len(list(intake.glob("*-report.txt"))) == 1, "the drop in the intake")
        w.by_text("dialog[open]", "report.txt")
        w.screenshot("drop-elsewhere-captured")
        w.click_text("dialog[open] button", "Cancel")
        w.wait(lambda: not w.visible("dialog[open]"), "the capture dialog closed")
        self.assertEqual(self.editor_text(w), text)

        # Let go on the page's editor, it is attached beside the page as a paste is.
        self.drag(alpha, source, helper, w.on_screen(EDITOR))
        w.wait(lambda: "[[report.txt]]" in (self.editor_text(w) or ""), "the dropped file named in the page")
        self.assertEqual((root / "report.txt").read_text(), "a report\n")
        self.assertNotIn("file:", self.editor_text(w))
        w.screenshot("drop-on-editor-attached")

        # Several files let go on the editor are asked about first.
        second = alpha.home / "plan.txt"
        second.write_text("a plan\n")
        helper.terminate()
        helper.wait(10)
        source, helper = self.drag_source(alpha, [dropped, second])
        self.drag(alpha, source, helper, w.on_screen(EDITOR))
        w.by_text("dialog[open]", "Attach 2 files beside this page: ~/report.txt, ~/plan.txt?")
        w.click_text("dialog[open] button", "Attach")
        w.wait(lambda: "[[plan.txt]]" in (self.editor_text(w) or ""), "both dropped files named in the page")
        self.assertEqual((root / "report 2.txt").read_text(), "a report\n")
        self.assertEqual((root / "plan.txt").read_text(), "a plan\n")
        self.assertEqual(len(list(intake.glob("*-report.txt"))), 1)
        self.assertEqual(len(list(intake.glob("*-plan.txt"))), 0)

        # Let go on the picture the page shows, a file is attached as on a line, and a name
        # that would draw reversed loses its direction control.
        helper.terminate()
        helper.wait(10)
        odd = alpha.home / "holiday\u202egnp.exe"
        odd.write_bytes(b"MZ")
        source, helper = self.drag_source(alpha, [odd])
        self.drag(alpha, source, helper, w.on_screen(".page-pane:not([hidden]) .cm-image img[alt='view.png']"))
        w.wait(lambda: "[[holiday-gnp.exe]]" in (self.editor_text(w) or ""), "the file dropped on the picture")
        self.assertEqual((root / "holiday-gnp.exe").read_bytes(), b"MZ")
        self.assertFalse(w.visible("dialog[open]"))
        self.assertEqual(list(intake.glob("*gnp.exe")), [])
        w.screenshot("drop-on-picture-attached")

        # Let go elsewhere, the intake takes it in under the same name.
        self.drag(alpha, source, helper, w.on_screen(".status-vault"))
        w.wait(lambda: len(list(intake.glob("*-holiday-gnp.exe"))) == 1, "the drop in the intake")
        w.by_text("dialog[open]", "holiday-gnp.exe")
        w.screenshot("odd-name-captured")
        w.click_text("dialog[open] button", "Cancel")

    def point_in_text(self, w, text, offset):
        """The screen point on the character `offset` into `text` as the editor draws it."""
        return self.js(w, """
            const [css, text, offset] = arguments;
            for (const line of document.querySelectorAll(css + ' .cm-line')) {
              const walk = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
              for (let node; (node = walk.nextNode()); ) {
                const at = node.data.indexOf(text);
                if (at < 0) continue;
                const range = document.createRange();
                range.setStart(node, at + offset);
                range.setEnd(node, at + offset + 1);
                const r = range.getBoundingClientRect();
                return [Math.round(window.screenX + r.left + 1), Math.round(window.screenY + r.top + r.height / 2)];
              }
            }
            return null""", EDITOR, text, offset)

    def test_a_dropped_file_is_named_at_the_end_of_its_line_and_after_fenced_code(self):
        alpha = self.device("alpha")
        page = "a task line to drop on\n```\ncode block line two\n```\nsee [[memo.pdf]]\n"
        w, root = self.open_page(alpha, "Drops.md", page, {"memo.pdf": b"%PDF-1.4\n"})
        # [the file, the text it is let go on and where in it, what the page then reads].
        drops = [
            ("ontask.txt", "drop on", 1, "a task line to drop on [[ontask.txt]]\n```"),
            ("incode.txt", "line two", 1, "code block line two\n```\n[[incode.txt]]\nsee"),
            ("table.csv", "memo", 2, "see [[memo.pdf]] [[table.csv]]"),
        ]
        for name, target, offset, want in drops:
            dropped = alpha.home / name
            dropped.write_text(f"{name}\n")
            source, helper = self.drag_source(alpha, [dropped])
            point = self.point_in_text(w, target, offset)
            self.assertIsNotNone(point, target)
            self.drag(alpha, source, helper, point)
            w.wait(lambda: want in (self.editor_text(w) or ""), f"{name} named as {want!r}")
            helper.terminate()
            helper.wait(10)
            self.assertEqual((root / name).read_text(), f"{name}\n")
        w.screenshot("drops-at-line-ends")
        self.assertEqual(self.editor_text(w), "a task line to drop on [[ontask.txt]]\n```\ncode block line two\n```\n"
                                              "[[incode.txt]]\nsee [[memo.pdf]] [[table.csv]]\n")
        self.assertEqual(w.errors(), [])


if __name__ == "__main__":
    main()
