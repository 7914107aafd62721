"""The graph, calendar, task and contact screens at size, in the real window, on one vault of
10,000 pages (50,000 links among them, 5,000 tasks on 1,000 of them), 2,000 event files in a
calendar and 10,000 cards in an address book.

  graph_drawn_ms     from the click on the graph's rail button to the frame that shows every
                     page and link, measured in the page, on the window's first open of the
                     graph (every page read). Goal: <= 2000.
  graph_reopen_ms    the same on the later opens, which read only the pages that changed;
                     median. Reported.
  graph_settled_ms   the first open's click to the frame where the layout came to rest; reported.
  graph_turning_fps  frames a second while the view is dragged round for 3 s, the layout still
                     running if it has not settled; median of the runs. Goal: >= 30.
  graph_render_ms    what one drawing of the 3D view costs the page while it turns; reported,
                     with the kind of GL ("software" where no graphics processor draws).
  idle_fps           frames a second of the window on the notes screen, doing nothing: what
                     the machine gives any page; reported.
  calendar_month_ms  from the click on the calendar's rail button to the month drawn with its
                     events. Goal: <= 300.
  tasks_list_ms      the same for the task list of 5,000 tasks. Goal: <= 300.
  contacts_list_ms   the same for the contact list of 10,000 cards. Goal: <= 300.
  contacts_key_ms    from a key typed into the contact search to the list shown for the new
                     text, the slowest of the keys of "lovelace" typed one by one. Goal: <= 100.

Each screen is opened from another (the notes screen) as a user opens it. The copy is synced
once, headless and untimed, before the runs. Run by nimbrel_bench_u2_screens (make bench).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "frontend" / "tests" / "window"))
from nimbrel_window import Device, FakeServer, Window  # noqa: E402

PAGES = 10_000
LINKS_EACH = 5
TASK_PAGES = 1_000
TASKS_EACH = 5
EVENTS = 2_000
CARDS = 10_000
RUNS = int(os.environ.get("U2_RUNS", "5"))  # fewer for a quick look


def write_vault(folder):
    root = Path(folder)
    for i in range(PAGES):
        sub = root / f"area-{i // 500:02d}"
        sub.mkdir(parents=True, exist_ok=True)
        # Five distinct others, spread over the vault.
        targets = [(i + 1 + k * 1999 + (i * 7) % 97) % PAGES for k in range(LINKS_EACH)]
        links = " ".join(f"[[page {j}]]" for j in targets)
        tasks = "".join(f"- [ ] task {k} of page {i}\n" for k in range(TASKS_EACH)) if i < TASK_PAGES else ""
        (sub / f"page {i}.md").write_text(f"# Page {i}\n\nA line of text for page {i}, linking {links}.\n\n{tasks}")
    cal = root / "Calendar" / "Home"
    cal.mkdir(parents=True, exist_ok=True)
    # Spread over the year around today: the month shown holds about a twelfth of them.
    first = datetime.now(timezone.utc).replace(hour=0, minute=0, second=0, microsecond=0) - timedelta(days=182)
    for i in range(EVENTS):
        start = first + timedelta(days=(i * 365) // EVENTS, hours=8 + i % 9)
        end = start + timedelta(minutes=45)
        (cal / f"event-{i}.ics").write_text(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\n"
            f"UID:event-{i}\r\nDTSTAMP:20260101T000000Z\r\n"
            f"DTSTART:{start.strftime('%Y%m%dT%H%M%SZ')}\r\nDTEND:{end.strftime('%Y%m%dT%H%M%SZ')}\r\n"
            f"SUMMARY:Meeting {i}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n", newline="")
    book = root / "Contacts" / "Friends"
    book.mkdir(parents=True, exist_ok=True)
    names = ["Ada Lovelace", "Grace Hopper", "Alan Turing", "Edsger Dijkstra", "Barbara Liskov", "Donald Knuth"]
    for i in range(CARDS):
        name = f"{names[i % len(names)]} {i}"
        (book / f"card-{i}.vcf").write_text(
            f"BEGIN:VCARD\r\nVERSION:3.0\r\nUID:card-{i}\r\nFN:{name}\r\nN:{name.split()[1]};{name.split()[0]};;;\r\n"
            f"EMAIL:person{i}@example.org\r\nTEL:+44 20 7946 {i % 10000:04d}\r\nEND:VCARD\r\n", newline="")


# Opens a screen from the rail and answers, from the page's clock, when the first frame after
# `ready` holds stood: the click and the wait run in the page.
OPEN_SCREEN = """
const [screen, ready, done] = arguments;
const t0 = performance.now();
document.querySelector(`.rail-button[data-screen='${screen}']`).click();
const check = () => {
  if (READY) requestAnimationFrame(() => done(performance.now() - t0));
  else requestAnimationFrame(check);
};
setTimeout(() => done(-1), 60000);
requestAnimationFrame(check);
"""

READY = {
    "calendar": "document.querySelector(\".cal-body[data-view='month']:not([aria-busy]) .cal-event\")",
    "tasks": "document.querySelector('.tasks-groups:not([aria-busy]) .tasks-item') && /^5000 tasks/.test(document.querySelector('.tasks-count')?.textContent ?? '')",
    "contacts": "document.querySelector('.ct-row') && /^10000 contacts/.test(document.querySelector('.ct-count')?.textContent ?? '')",
}

# The graph: the frames to its first full drawing and to rest, each seen from the page and
# kept in window.__graph for the benchmark to read (a wait of minutes outlasts one call).
OPEN_GRAPH = """
window.__graph = { drawn: -1, settled: -1 };
const t0 = performance.now();
document.querySelector(".rail-button[data-screen='graph']").click();
const check = () => {
  const c = document.querySelector('.graph-canvas');
  const g = window.__graph;
  if (g.drawn < 0 && c && c.dataset.drawn === '%d' && c.dataset.complete === 'true') g.drawn = performance.now() - t0;
  if (g.drawn >= 0 && c.dataset.settled === 'true') return requestAnimationFrame(() => { g.settled = performance.now() - t0; });
  if (performance.now() - t0 < 300000) requestAnimationFrame(check);
};
requestAnimationFrame(check);
"""


def open_graph(window):
    window.driver.execute_script(OPEN_GRAPH % PAGES)
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        g = window.driver.execute_script("return window.__graph")
        if g["settled"] >= 0:
            break
        time.sleep(0.5)
    return g["drawn"], g["settled"]


# Drags the view round for three seconds, a step each frame, counting the frames.
TURN_GRAPH = """
const done = arguments[0];
const c = document.querySelector('.graph-canvas');
const r = c.getBoundingClientRect();
let x = r.left + r.width / 2;
const y = r.top + r.height / 2;
const at = (type) => new PointerEvent(type, { clientX: x, clientY: y, bubbles: true, pointerId: 1, button: 0 });
c.dispatchEvent(at('pointerdown'));
const t0 = performance.now();
let frames = 0;
const step = () => {
  frames++;
  x += 3;
  window.dispatchEvent(at('pointermove'));
  if (performance.now() - t0 < 3000) requestAnimationFrame(step);
  else {
    window.dispatchEvent(at('pointerup'));
    done(frames / ((performance.now() - t0) / 1000));
  }
};
requestAnimationFrame(step);
"""

# Frames a second of a page doing nothing, over two seconds.
IDLE_FPS = """
const done = arguments[0];
const t0 = performance.now();
let frames = 0;
const step = () => {
  frames++;
  if (performance.now() - t0 < 2000) requestAnimationFrame(step);
  else done(frames / ((performance.now() - t0) / 1000));
};
requestAnimationFrame(step);
"""

# Types the word into the contact search a key at a time; for each key, the time from the
# input event to the frame after the list shows what the new text finds.
TYPE_SEARCH = """
const [word, done] = arguments;
const box = document.querySelector('.ct-search');
const list = document.querySelector('.ct-list');
const times = [];
let i = 0;
const next = () => {
  if (i === word.length) return done(times);
  const t0 = performance.now();
  box.value = word.slice(0, ++i);
  box.dispatchEvent(new Event('input', { bubbles: true }));
  const wait = () => {
    if (list.dataset.query === box.value || performance.now() - t0 > 5000) requestAnimationFrame(() => { times.push(performance.now() - t0); setTimeout(next, 30); });
    else requestAnimationFrame(wait);
  };
  requestAnimationFrame(wait);
};
next();
"""


# What the commands behind the screens take on their own, measured in the page: reported to
# tell the program's share from the drawing's.
PROBE = """
const [vault, from, to, done] = arguments;
const call = (name, args) => window.nimbrel.invoke(name, { args });
const time = async (f) => { const t0 = performance.now(); await f(); return performance.now() - t0; };
const out = {};
out.tasks_list_cmd_ms = await time(() => call('tasks_list', { state: 'open' }));
out.calendar_events_cmd_ms = await time(() => call('calendar_events', { from, to }));
out.calendar_list_cmd_ms = await time(() => call('calendar_list', {}));
out.addressbook_list_cmd_ms = await time(() => call('addressbook_list', {}));
out.contacts_list_cmd_ms = await time(() => call('contacts_list', {}));
let tree = [];
out.fs_tree_cmd_ms = await time(async () => { tree = await call('fs_tree', { vault }); });
const pages = tree.filter((e) => !e.isDir && e.path.endsWith('.md')).map((e) => e.path).slice(0, 1000);
for (const lanes of [4, 8, 16, 32]) {
  let next = 0;
  const ms = await time(() => Promise.all(Array.from({ length: lanes }, async () => {
    while (next < pages.length) await call('fs_read', { vault, path: pages[next++] });
  })));
  out[`fs_read_1000_by_${lanes}_ms`] = ms;
}
done(out);
"""


def probe(window, vault):
    now = datetime.now(timezone.utc)
    first = now.replace(day=1, hour=0, minute=0, second=0, microsecond=0) - timedelta(days=8)
    return window.driver.execute_async_script(
        "(async () => {" + PROBE + "})()", vault, first.strftime("%Y-%m-%dT%H:%M:%SZ"),
        (first + timedelta(days=45)).strftime("%Y-%m-%dT%H:%M:%SZ"))


def to_notes(window):
    window.driver.execute_script("document.querySelector(\".rail-button[data-screen='notes']\").click()")
    window.find(".screen-body[data-screen='notes']")


def main():
    gl_kind = "unknown"
    results = {k: [] for k in ("graph_drawn_ms", "graph_reopen_ms", "graph_settled_ms", "graph_turning_fps", "graph_render_ms", "idle_fps", "calendar_month_ms",
                               "tasks_list_ms", "contacts_list_ms", "contacts_key_ms")}
    goals = {"graph_drawn_ms": ("<=", 2000), "graph_reopen_ms": None, "graph_settled_ms": None, "graph_turning_fps": (">=", 30),
             "graph_render_ms": None, "idle_fps": None,
             "calendar_month_ms": ("<=", 300), "tasks_list_ms": ("<=", 300), "contacts_list_ms": ("<=", 300),
             "contacts_key_ms": ("<=", 100)}
    root = tempfile.mkdtemp(prefix="nimbrel-bench-u2-")
    server = FakeServer(1)
    try:
        device = Device(root, "alpha")
        device.sign_in(server)
        copy = device.keep_copy(server.vault)
        started = time.monotonic()
        write_vault(copy["localPath"])
        device.cmd("sync_now", {"vault": server.vault})
        print(f"(set-up: {PAGES} pages, {EVENTS} events and {CARDS} cards written and synced in "
              f"{time.monotonic() - started:.1f} s, untimed)", flush=True)

        shots = Path(os.environ["NIMBREL_SCREENSHOTS"])
        shutil.rmtree(shots, ignore_errors=True)  # this run's pictures only
        window = Window(device, shots)
        try:
            window.ready()
            window.driver.set_script_timeout(60)
            for run in range(RUNS):
                to_notes(window)
                drawn, settled = open_graph(window)
                if run == 0:
                    results["graph_drawn_ms"].append(drawn)
                    results["graph_settled_ms"].append(settled)
                else:
                    results["graph_reopen_ms"].append(drawn)
                results["graph_turning_fps"].append(window.driver.execute_async_script(TURN_GRAPH))
                gl = window.driver.execute_script("const c = document.querySelector('.graph-canvas'); return [c.dataset.renderMs, c.dataset.gl]")
                if gl[0]:
                    results["graph_render_ms"].append(float(gl[0]))
                    gl_kind = gl[1]
                if run == 0:
                    window.screenshot("graph-10000-pages")
                for screen in ("calendar", "tasks", "contacts"):
                    to_notes(window)
                    ms = window.driver.execute_async_script(OPEN_SCREEN.replace("READY", READY[screen]), screen, "")
                    results[f"{'calendar_month' if screen == 'calendar' else screen + '_list'}_ms"].append(ms)
                    if run == 0:
                        window.screenshot(f"{screen}-at-size")
                    if screen == "contacts":
                        results["contacts_key_ms"].append(max(window.driver.execute_async_script(TYPE_SEARCH, "lovelace")))
                        if run == 0:
                            window.screenshot("contacts-searched")
                print(f"(run {run + 1}: " + ", ".join(f"{k} {v[-1]:.0f}" for k, v in results.items() if v) + ")", flush=True)
            to_notes(window)
            results["idle_fps"].append(window.driver.execute_async_script(IDLE_FPS))
            for name, ms in probe(window, server.vault).items():
                print(f"({name} {ms:.0f}, reported)")
        finally:
            window.close()
    finally:
        server.stop()
        shutil.rmtree(root, ignore_errors=True)  # the device's folders and the pages, 100 MB and more

    load = subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    print(f"(load while measured: {load}; the 3D view's GL: {gl_kind})")
    failed = False
    for name, values in results.items():
        if not values:
            print(f"{name} not measured")
            continue
        value = statistics.median(values)
        goal = goals[name]
        if goal is None or value < 0:
            verdict = "" if value >= 0 else " (never reached: MISSED)"
            failed |= value < 0
        else:
            sense, target = goal
            met = value <= target if sense == "<=" else value >= target  # a missed goal is a result
            verdict = f" (goal {sense} {target}: {'met' if met else 'MISSED'})"
        print(f"{name} {value:.1f}{verdict}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
