"""The notes screen in the real window on a vault of 100,000 pages (bench/window/large_vault.py).

  switcher_open_ms       from the key that opens the quick switcher to the frame that shows its
                         list; reported.
  switcher_key_ms        the slowest of the keys of "note 9999" typed one by one into the
                         switcher, each from its key press to the frame that shows the list of
                         its hits, measured in the page. Goal: <= 100.
  return_ms              Notes, Tasks, Notes: from the click on Notes to the open page standing
                         again; reported.
  return_fs_tree_bytes   the bytes of `fs_tree` answers that return brings (the whole vault's
                         tree is some 18 MB). Goal: 0.
  return_page_reads      the pages that return reads with `fs_read` beside the one open in its
                         tab. Goal: 0.
  first_reading_s        from the window's start until every page has been read once for the
                         backlinks (untimed before the rest); reported.

The commands are counted where the page's bridge hands them to the program. The copy is
synced once, headless and untimed, before the window opens. Run by nimbrel_bench_notes_scale
(make bench).
"""

import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

os.environ.setdefault("NIMBREL_WINDOW_WAIT", "600")
here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parents[1] / "frontend" / "tests" / "window"))
sys.path.insert(0, str(here))
from nimbrel_window import Device, FakeServer, Keys, Window  # noqa: E402
from bench_report import report  # noqa: E402
from large_vault import HUB, write_large_vault  # noqa: E402

TYPED = "note 9999"
OPEN_PAGE = f"{HUB}.md"

# Each key's press and the frame after the list was painted for the text it made, in
# window.__keys; the switcher's own opening the same way under the name "open".
WATCH_KEYS = """
const k = (window.__keys = { presses: [], painted: [] });
document.addEventListener('keydown', (e) => k.presses.push([e.key, e.timeStamp]), true);
const seen = new MutationObserver((records) => {
  if (!records.some((r) => r.target.classList?.contains('picker-list'))) return;
  const input = document.querySelector('dialog[open] .picker-input');
  if (!input) return;
  const value = input.value;
  requestAnimationFrame((frame) => k.painted.push([value, frame]));
});
seen.observe(document.body, { childList: true, subtree: true });
"""

# Every command the page sends from now on, with its path and its answer's size.
COUNT_CALLS = """
const handler = window.webkit.messageHandlers.nimbrel;
handler.__post ??= handler.postMessage;
const calls = (window.__calls = []);
handler.postMessage = function (message) {
  const args = JSON.parse(message.payload).args || {};
  const call = { name: message.name, path: args.path ?? null, bytes: 0 };
  calls.push(call);
  // The program answers in the text of a failure, whatever the outcome.
  return handler.__post.call(this, message).then(undefined, (failure) => {
    if (failure && typeof failure.message === 'string') call.bytes = failure.message.length;
    throw failure;
  });
};
"""


def first_reading_done(window):
    text = window.driver.execute_script(
        "return document.querySelector('.backlinks-panel')?.textContent || ''")
    shown = window.driver.execute_script("return document.querySelectorAll('.backlinks-panel .backlink').length")
    return shown > 0 and "Reading pages" not in text


def painted_after(window, value, pressed):
    """The first frame after `pressed` that showed the list for `value`, or None yet."""
    for v, frame in window.driver.execute_script("return window.__keys.painted"):
        if v == value and frame >= pressed:
            return frame
    return None


def switcher(window):
    """Opens the switcher and types TYPED key by key: the opening's time and each key's."""
    window.driver.execute_script(WATCH_KEYS)
    window.keys(Keys.CONTROL, "p")
    box = window.find("dialog[open] .picker-input")
    opened = window.driver.execute_script("return window.__keys.presses.find((p) => p[0] === 'p')[1]")
    frame = window.wait(lambda: painted_after(window, "", opened), "the switcher's list", timeout=120)
    open_ms = frame - opened
    times = []
    for i, key in enumerate(TYPED):
        before = len(window.driver.execute_script("return window.__keys.presses"))
        window.keys(key)
        window.wait(lambda: box.get_attribute("value") == TYPED[: i + 1], f"the key {key!r} typed")
        pressed = window.driver.execute_script("return window.__keys.presses[arguments[0]][1]", before)
        frame = window.wait(lambda: painted_after(window, TYPED[: i + 1], pressed), f"the hits of {TYPED[:i + 1]!r}",
                            timeout=120)
        times.append(frame - pressed)
        time.sleep(0.3)
    window.by_text("dialog[open] .picker-item[aria-selected='true']", TYPED)
    window.keys(Keys.ESCAPE)
    window.wait(lambda: window.visible("dialog[open]") is None, "the switcher closed")
    return open_ms, times


def come_back(window):
    """Notes, Tasks, Notes: the time to the open page again and the commands sent."""
    window.screen("tasks")
    window.driver.execute_script(COUNT_CALLS)
    started = time.monotonic()
    window.click(".rail-button[data-screen='notes']")
    window.wait(lambda: window.driver.execute_script(
        "return !!document.querySelector('.notes')?.dataset.restoredMs"
        " && document.querySelector('.page-tab.active')?.dataset.path === arguments[0]", OPEN_PAGE),
                "the open page again", timeout=600)
    back_ms = (time.monotonic() - started) * 1000
    # What a return sends after the page stands: the tree and the reading came then.
    time.sleep(5)
    return back_ms, window.driver.execute_script("return window.__calls")


def main():
    root = tempfile.mkdtemp(prefix="nimbrel-bench-notes-scale-")
    server = FakeServer(1)
    results = {}
    try:
        device = Device(root, "alpha")
        device.sign_in(server)
        copy = device.keep_copy(server.vault)
        started = time.monotonic()
        paths = write_large_vault(copy["localPath"])
        # A first sync of 470 MB takes minutes on a loaded machine.
        device.cmd("sync_now", {"vault": server.vault}, timeout=3600)
        print(f"(set-up: {len(paths)} pages written and synced in {time.monotonic() - started:.0f} s, untimed)",
              flush=True)
        # The hub open with its backlinks in view, as a last session left it.
        prefs = json.loads((device.data / "prefs.json").read_text())
        prefs["notesWorkspace"] = {server.vault: {"tabs": [{"path": OPEN_PAGE, "anchor": 0, "head": 0, "top": 0}],
                                                  "active": 0, "folders": [], "info": "backlinks"}}
        device.write_prefs(prefs)
        window = Window(device, Path(os.environ["NIMBREL_SCREENSHOTS"]))
        try:
            opened = time.monotonic()
            window.ready()
            window.find(f".tree-row[data-path='{OPEN_PAGE}']", timeout=600)
            window.wait(lambda: first_reading_done(window), "every page read once", timeout=3600)
            results["first_reading_s"] = (time.monotonic() - opened, None)

            open_ms, keys = switcher(window)
            print("(switcher keys: " + ", ".join(f"{k!r} {ms:.0f} ms" for k, ms in zip(TYPED, keys)) + ")")
            results["switcher_open_ms"] = (open_ms, None)
            results["switcher_key_ms"] = (max(keys), 100)

            back_ms, calls = come_back(window)
            window.screenshot("notes-again")
            sent = {}
            for c in calls:
                sent[c["name"]] = sent.get(c["name"], 0) + 1
            print(f"(the return sent: {json.dumps(sent, sort_keys=True)})")
            results["return_ms"] = (back_ms, None)
            results["return_fs_tree_bytes"] = (sum(c["bytes"] for c in calls if c["name"] == "fs_tree"), 0)
            results["return_page_reads"] = (
                sum(1 for c in calls if c["name"] == "fs_read" and c["path"] != OPEN_PAGE), 0)
        finally:
            window.close()
    finally:
        server.stop()
        shutil.rmtree(root, ignore_errors=True)  # the pages, 470 MB
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
