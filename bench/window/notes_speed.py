"""The notes screen's speed in the real window, on a vault of 10,000 pages and one of 1 MiB.

  open_1mib_ms      from the click on the 1 MiB page in the tree to the frame painted with
                    its text in the editor; median of the runs. Goal: <= 150.
  key_frame_ms      from a key's event to the next frame painted with its character, in a
                    small page; median. Goal: <= 16.
  key_frame_1mib_ms the same at the top of the 1 MiB page. Goal: <= 16.
  search_ms         from the last key typed into the search box to the frame painted with that
                    query's results, over the 10,000 pages, the screen settled; median.
                    Goal: <= 100. search_starting_ms: the same in the first seconds, while
                    the screen reads every page for the backlinks.
  tree_frames_over  the tree opened to all 10,020 rows and scrolled top to bottom, one step a
                    frame as a wheel scrolls it: frames that took longer than a frame and a
                    half (one missed at 60 Hz). Goal: 0. Beside it the frames drawn, the
                    longest, the frames that showed empty space where rows belong, and the
                    same count for a list of the same size and place with every row built
                    and no page code running: what this display gives any scroll.
  paint_floor_ms    a tiny element changed to the frame painted with it, no page code
                    involved: what the display gives any change on this machine at its load
                    (a virtual display paints in software). Reported, not a goal.

Every measure is taken in the page (event time stamps, requestAnimationFrame, and a message
posted from the frame's callback, which runs once that frame is painted). The copy is synced
once, headless and untimed, before the window opens. Run by nimbrel_bench_notes_speed
(make bench).
"""

import os
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

# A whole scroll of the tree is one script, which takes minutes on a loaded machine; the
# driver's connection waits as long as the harness's waits.
os.environ.setdefault("NIMBREL_WINDOW_WAIT", "600")
here = Path(__file__).resolve().parent
sys.path.insert(0, str(here.parents[1] / "frontend" / "tests" / "window"))
sys.path.insert(0, str(here))
from nimbrel_window import Device, FakeServer, Keys, Window  # noqa: E402
from window_start import PAGES, write_pages  # noqa: E402

BIG = "Big.md"
EDITOR = ".page-pane:not([hidden]) .cm-content"
SMALL = "area-00/page 0.md"
OPEN_RUNS = 5
KEYS = 30
QUERIES = ["page 4242", "task of page 777", "linking 1234", "text for page 9001", "page 31"]
SETTLED_QUERIES = ["page 2468", "task of page 555", "linking 4321", "text for page 8080", "page 67"]
FRAME_MS = 1000 / 60

# Resolves with performance.now() once the frame after the current one has been painted: a
# message posted from a frame callback is handled after that frame's paint.
AFTER_PAINT = """
window.__afterPaint = () => new Promise((resolve) => requestAnimationFrame(() => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => resolve(performance.now());
  channel.port2.postMessage(0);
}));
"""


def big_page():
    """About 1 MiB of ordinary Markdown: headings, paragraphs, lists, tasks and links."""
    parts, size, n = [], 0, 0
    while size < 1024 * 1024:
        block = (f"## Section {n}\n\nA paragraph of section {n} with some **bold** words, a link to "
                 f"[[page {n % PAGES}]] and `code`, long enough to wrap on a narrow window like a "
                 f"real note does when it runs on.\n\n- an item of section {n}\n- [ ] a task of section {n}\n"
                 f"- [x] a done task of section {n}\n\n> a quote in section {n}\n\n")
        parts.append(block)
        size += len(block.encode())
        n += 1
    return ("# A large page\n\n" + "".join(parts)).encode()[: 1024 * 1024].decode(errors="ignore")


def wait_for(window, script, what, timeout=120):
    return window.wait(lambda: window.driver.execute_script(script), what, timeout)


def open_big(w):
    """Clicks the 1 MiB page in the tree and answers the time from the button's release (where
    the tree acts) to its text painted."""
    w.driver.execute_script(AFTER_PAINT + """
      const B = window.__bench = {t0: null, t1: null};
      document.addEventListener('mouseup', function released(e) {
        if (!e.target.closest(".tree-row[data-path='%s']")) return;
        B.t0 = e.timeStamp || performance.now();
        document.removeEventListener('mouseup', released, true);
      }, true);
      const seen = new MutationObserver(() => {
        const line = document.querySelector(".page-pane[data-path='%s'] .cm-content .cm-line");
        if (!line || !line.textContent) return;
        seen.disconnect();
        window.__afterPaint().then((t) => { B.t1 = t; });
      });
      seen.observe(document.querySelector('.page-editors'), {childList: true, subtree: true, characterData: true});
    """ % (BIG, BIG))
    w.click(f".tree-row[data-path='{BIG}']")
    return wait_for(w, "const B = window.__bench; return B.t1 !== null && B.t0 !== null ? B.t1 - B.t0 : null",
                    "the 1 MiB page shown")


def close_tab(w):
    w.click(".page-tab.active .page-tab-close")
    w.wait(lambda: w.visible(".page-pane .cm-content") is None, "the page closed")


def key_frames(w, count):
    """Types `count` letters a person's pace apart into the focused editor; answers each
    key's time to the frame painted with it."""
    w.driver.execute_script(AFTER_PAINT + """
      const B = window.__bench = {keys: []};
      let pending = null;
      document.addEventListener('keydown', (e) => { if (e.key.length === 1) pending = e.timeStamp || performance.now(); }, true);
      new MutationObserver(() => {
        if (pending === null) return;
        const t0 = pending;
        pending = null;
        window.__afterPaint().then((t) => B.keys.push(t - t0));
      }).observe(document.querySelector('.page-pane:not([hidden]) .cm-content'), {childList: true, subtree: true, characterData: true});
    """)
    for i in range(count):
        w.keys("abcdefghij"[i % 10])
        time.sleep(0.12)
    return wait_for(w, f"const k = window.__bench.keys; return k.length >= {count} ? k : null", "the keys painted")


def search_time(w, query):
    w.find(".search-input").clear()
    w.driver.execute_script(AFTER_PAINT + TRACE_CALLS + """
      const B = window.__bench = {t0: null, t1: null, dom: null, trace: null};
      const want = arguments[0];
      const input = document.querySelector('.search-input');
      const results = document.querySelector('.search-results');
      // The driver gives every key of one string the time stamp of its first, so a key's
      // time is its stamp or, where later, the moment the previous key's last event was
      // handled: the driver sends the next key only after that, so the key cannot be older.
      input.addEventListener('keydown', (e) => {
        B.run = performance.now();
        B.t0 = Math.max(e.timeStamp || B.run, B.up ?? -Infinity);
        B.firstStamp ??= e.timeStamp || B.run;
      }, true);
      input.addEventListener('keyup', () => { B.up = performance.now(); }, true);
      input.addEventListener('input', () => { B.input = performance.now(); }, true);
      window.__traceCalls();
      const T = window.__trace;
      T.length = 0;
      const seen = new MutationObserver(() => {
        if (results.dataset.query !== want || !results.querySelector('.search-hit')) return;
        seen.disconnect();
        const t0 = B.t0;
        B.dom = performance.now() - t0;
        // Where the time went: the last search sent after the last key, its answer, and the
        // page reads the program answered in between.
        const sent = T.filter((c) => c.name === 'search' && c.sent >= t0).pop();
        if (sent && sent.answered !== null) {
          B.trace = {first: t0 - B.firstStamp, run: B.run - t0, input: B.input - t0, sent: sent.sent - t0, answered: sent.answered - t0, command: sent.answered - sent.sent,
                     reads: T.filter((c) => c.name === 'fs_read' && c.answered !== null && c.answered >= t0 && c.answered <= sent.answered).length};
        }
        window.__afterPaint().then((t) => { B.t1 = t - t0; });
      });
      seen.observe(results, {childList: true, subtree: true, attributes: true});
    """, query)
    w.type(".search-input", query, clear=False)
    wait_for(w, "return window.__bench.t1", f"the results for {query!r}")
    return w.driver.execute_script("return [window.__bench.t1, window.__bench.dom, window.__bench.trace || null]")


# Each command the page sends, with when it was sent and answered (performance.now()), kept
# in window.__trace by wrapping the message handler's postMessage; measuring only.
TRACE_CALLS = """
window.__traceCalls = () => {
  if (window.__trace) return;
  const T = window.__trace = [];
  const handler = window.webkit.messageHandlers.nimbrel;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    const call = {name: message.name, sent: performance.now(), answered: null};
    if (T.length > 5000) T.splice(0, 2500);
    T.push(call);
    return post(message).then((answer) => { call.answered = performance.now(); return answer; });
  };
};
"""


def paint_floor(w, count=30):
    """What this display gives any change: from a tiny element's colour changed in a task to
    the frame painted with it, `count` times."""
    w.driver.set_script_timeout(300)
    return w.driver.execute_async_script(AFTER_PAINT + """
      const done = arguments[arguments.length - 1];
      const count = arguments[0];
      const el = document.createElement('div');
      el.style.cssText = 'position:fixed;right:2px;bottom:2px;width:4px;height:4px;z-index:9';
      document.body.appendChild(el);
      const changes = [];
      let k = 0;
      const once = () => {
        const t0 = performance.now();
        el.style.background = (k++ % 2) ? '#808080' : '#888888';
        window.__afterPaint().then((t) => {
          changes.push(t - t0);
          if (changes.length < count) setTimeout(once, 50);
          else { el.remove(); done({changes}); }
        });
      };
      once();
    """, count)


def over(times):
    gaps = [b - a for a, b in zip(times, times[1:])]
    return gaps, sum(1 for g in gaps if g > 1.5 * FRAME_MS)


def search_note(runs):
    traced = [t for _, _, t in runs if t]
    where = "; ".join(f"the last key {t['first']:.0f} after the first, handled {t['run']:.0f}, input {t['input']:.0f}, sent {t['sent']:.0f}, answered {t['answered']:.0f} ({t['command']:.0f} in the program, "
                      f"{t['reads']} page reads answered meanwhile)" for t in traced)
    stamped = [t + trace["first"] for t, _, trace in runs if trace]
    first = f"; from the first key's stamp {statistics.median(stamped):.0f}" if stamped else ""
    return (f"runs {', '.join(f'{t:.0f}' for t, _, _ in runs)}{first}; the results in the page (before their frame) "
            f"at {', '.join(f'{d:.0f}' for _, d, _ in runs)}; the last search after the last key: {where or 'not traced'}")


def open_all_folders(w):
    """Opens every folder with the tree's keys, from the last one up."""
    folders = w.driver.execute_script("return document.querySelectorAll(\".tree-row[data-kind='folder']\").length")
    w.keys(Keys.CONTROL, Keys.SHIFT, "e")  # the files, the focus in the tree
    w.keys(Keys.HOME)
    for _ in range(folders - 1):
        w.keys(Keys.ARROW_DOWN)
    for _ in range(folders):
        w.keys(Keys.ARROW_RIGHT)
        w.keys(Keys.ARROW_UP)
    return w.driver.execute_script("return parseInt(document.querySelector('.tree-spacer').style.height) / 26")


def scroll_list(w, css=".tree", frames=100_000):
    w.driver.set_script_timeout(600)
    return w.driver.execute_async_script("""
      const done = arguments[arguments.length - 1];
      const list = document.querySelector(arguments[0]);
      const frames = arguments[1];
      const step = 260;  // ten rows a frame
      const times = [];
      let gaps = 0;
      list.scrollTop = 0;
      const covered = () => {
        // What was painted: rows drawn over the whole of the list's view.
        const top = list.scrollTop, bottom = top + list.clientHeight;
        let from = Infinity, to = -Infinity;
        for (const row of list.querySelectorAll('.tree-row')) {
          const y = parseFloat(row.style.top);
          from = Math.min(from, y);
          to = Math.max(to, y + 26);
        }
        return from <= top && to >= Math.min(bottom, list.scrollHeight);
      };
      const frame = (t) => {
        times.push(t);
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          if (!covered()) gaps++;
          if (list.scrollTop + list.clientHeight >= list.scrollHeight || times.length >= frames) return done({times, gaps});
          list.scrollTop += step;  // a task between frames, where a wheel's scroll lands
          requestAnimationFrame(frame);
        };
        channel.port2.postMessage(0);
      };
      requestAnimationFrame(frame);
    """, css, frames)


def scroll_control(w):
    """The same scroll over a list of the same size and place whose rows all exist from the
    start, so that no code of the page runs while it scrolls: what this display gives."""
    w.driver.execute_script("""
      const r = document.querySelector('.tree').getBoundingClientRect();
      const d = document.createElement('div');
      d.id = 'bench-control';
      d.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;` +
        'overflow:auto;z-index:9;background:var(--surface-2, #222)';
      const spacer = document.createElement('div');
      spacer.style.cssText = `position:relative;height:${arguments[0] * 26}px`;
      for (let i = 0; i < arguments[0]; i++) {
        const row = document.createElement('div');
        row.className = 'tree-row';
        row.style.cssText = `top:${i * 26}px;height:26px;padding-left:24px`;
        row.textContent = 'page ' + i;
        spacer.appendChild(row);
      }
      d.appendChild(spacer);
      document.body.appendChild(d);
    """, 10_021)
    try:
        return scroll_list(w, "#bench-control", frames=300)
    finally:
        w.driver.execute_script("document.getElementById('bench-control').remove()")


def main():
    root = tempfile.mkdtemp(prefix="nimbrel-bench-notes-")
    server = FakeServer(1)
    results = {}
    try:
        device = Device(root, "alpha")
        device.sign_in(server)
        copy = device.keep_copy(server.vault)
        write_pages(copy["localPath"])
        Path(copy["localPath"], BIG).write_text(big_page())
        started = time.monotonic()
        device.cmd("sync_now", {"vault": server.vault})
        print(f"(set-up: {PAGES} pages and one of 1 MiB synced in {time.monotonic() - started:.1f} s, untimed)")
        for q in QUERIES + SETTLED_QUERIES:
            if not device.cmd("search", {"q": q, "limit": 50}):
                print(f"notes_speed: no results for {q!r}")
                return 1

        shutil.rmtree(os.environ["NIMBREL_SCREENSHOTS"], ignore_errors=True)  # this run's only
        w = Window(device, Path(os.environ["NIMBREL_SCREENSHOTS"]))
        try:
            w.ready()
            w.find(f".tree-row[data-path='{BIG}']")

            opened = []
            for run in range(OPEN_RUNS):
                if run:
                    close_tab(w)
                opened.append(open_big(w))
                if run == 0:
                    w.screenshot("big-page-open")
            results["open_1mib_ms"] = (statistics.median(opened), 150, f"runs {', '.join(f'{v:.0f}' for v in opened)}")

            # While the screen still reads every page for the backlinks, as a search right
            # after the start meets it.
            w.click(".panel-tab[data-tab='search']")
            searched = [search_time(w, q) for q in QUERIES]
            results["search_starting_ms"] = (statistics.median(t for t, _, _ in searched), 100, search_note(searched))
            w.click(".panel-tab[data-tab='files']")

            w.click(EDITOR)
            w.keys(Keys.CONTROL, Keys.HOME)
            big_keys = key_frames(w, KEYS)
            results["key_frame_1mib_ms"] = (statistics.median(big_keys), 16, f"worst {max(big_keys):.1f}")
            w.screenshot("big-page-typed")

            w.click(".tree-row[data-path='area-00']")
            w.click(f".tree-row[data-path='{SMALL}']")
            w.find(f".page-tab.active[data-path='{SMALL}']")
            w.find(EDITOR)
            w.keys(Keys.CONTROL, Keys.END)
            small_keys = key_frames(w, KEYS)
            results["key_frame_ms"] = (statistics.median(small_keys), 16, f"worst {max(small_keys):.1f}")

            floor = paint_floor(w)
            results["paint_floor_ms"] = (statistics.median(floor["changes"]), None,
                                         "a 4-pixel change to its frame: no code of the page runs")

            w.click(".tree-row[data-path='area-00']")  # closed again: all open from the top
            rows = open_all_folders(w)
            scrolled = scroll_list(w)
            w.screenshot("tree-scrolled-to-the-end")
            gaps, late = over(scrolled["times"])
            control_gaps, control_late = over(scroll_control(w)["times"])
            results["tree_frames_over"] = (late, 0, f"{len(gaps)} frames over {rows:.0f} rows, longest {max(gaps):.1f} ms, "
                                                    f"median {statistics.median(gaps):.1f} ms, {scrolled['gaps']} with empty space; "
                                                    f"a list of the same size with every row built and no code: {control_late} "
                                                    f"of {len(control_gaps)}, median {statistics.median(control_gaps):.1f} ms")
            if scrolled["gaps"]:
                results["tree_frames_empty"] = (scrolled["gaps"], 0, "frames showing empty space where rows belong")

            # Settled: every page read, the saves of the typing long done.
            w.click(".panel-tab[data-tab='search']")
            searched = [search_time(w, q) for q in SETTLED_QUERIES]
            results["search_ms"] = (statistics.median(t for t, _, _ in searched), 100, search_note(searched))
            # The command alone, asked from the page for queries not asked before.
            alone = w.driver.execute_async_script("""
              const done = arguments[arguments.length - 1];
              (async () => {
                const out = [];
                for (const q of arguments[0]) {
                  const t = performance.now();
                  await window.nimbrel.invoke('search', {args: {q, limit: 50}});
                  out.push(performance.now() - t);
                }
                done(out);
              })();
            """, [q + "1" for q in SETTLED_QUERIES])
            results["search_command_ms"] = (statistics.median(alone), None, f"the search command alone, from the page: runs {', '.join(f'{v:.0f}' for v in alone)}")
            w.screenshot("search-results")
        finally:
            w.close()
    finally:
        server.stop()
        shutil.rmtree(root, ignore_errors=True)  # the device's folders and the pages, 100 MB and more

    print(f"(load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f} on {os.cpu_count()} processors)")
    # A missed goal is a result, as in the other benchmarks: the run still succeeds.
    for name, (value, goal, note) in results.items():
        if goal is None:
            print(f"{name} {value:.1f} ({note})")
            continue
        met = value <= goal
        print(f"{name} {value:.1f} (goal <= {goal}: {'met' if met else 'MISSED'}; {note})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
