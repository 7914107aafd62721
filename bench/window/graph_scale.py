"""The graph screen in the real window on a vault of 100,000 pages (bench/window/large_vault.py).

  graph_first_draw_ms  from the click on the graph's rail button to the first frame that shows
                       every page as a node, measured in the page. Goal: <= 10000.
  graph_complete_ms    the same to the frame that shows every link too (every page read);
                       reported.
  graph_longest_frame_ms  the longest time between two frames of the window from the click
                       until every link is drawn and the layout has run 20 s more (or come to
                       rest): what a person feels as the window's answer while the graph reads
                       and lays out. Goal: <= 100.
  graph_frames_over_100  how many of those frames took longer than 100 ms; reported.
  web_process_mib      the most memory the window's web process held meanwhile (resident set,
                       sampled twice a second). Goal: <= 1024.

The copy is synced once, headless and untimed, before the window opens. Run by
nimbrel_bench_graph_scale (make bench).
"""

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
from nimbrel_window import Device, FakeServer, Window  # noqa: E402
from bench_report import report  # noqa: E402
from large_vault import write_large_vault  # noqa: E402

AFTER_COMPLETE_S = 20

# Counts the frames from the click on: each gap between two frames, kept in window.__graph.
OPEN_GRAPH = """
const nodes = arguments[0];
const g = (window.__graph = { first: -1, complete: -1, longest: 0, over: 0, frames: 0, stop: false, worst: [] });
// The screen times its own work on the page where this is set: the cause of a long frame.
window.__graphProfile = {};
window.__graphTimeline = [];
const t0 = performance.now();
g.t0 = t0;
let last = t0;
document.querySelector(".rail-button[data-screen='graph']").click();
const tick = (now) => {
  const gap = now - last;
  last = now;
  g.frames++;
  if (gap > g.longest) g.longest = gap;
  if (gap > 100) {
    g.over++;
    // When the long frames came, and what the screen said then.
    if (g.worst.length < 40) g.worst.push([Math.round(now - t0), Math.round(gap), document.querySelector('.graph-status')?.textContent ?? '']);
  }
  const c = document.querySelector('.graph-canvas');
  if (c && g.first < 0 && c.dataset.drawn === String(nodes)) g.first = now - t0;
  if (c && g.complete < 0 && c.dataset.drawn === String(nodes) && c.dataset.complete === 'true') g.complete = now - t0;
  if (!g.stop) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""


def web_processes(window):
    """The web processes under the program the driver started."""
    found = []
    todo = list(window.programs())
    while todo:
        pid = todo.pop()
        try:
            for task in Path(f"/proc/{pid}/task").iterdir():
                todo += [int(p) for p in (task / "children").read_text().split()]
            if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWebProces"):
                found.append(pid)
        except OSError:
            continue
    return found


def resident_mib(pids):
    total = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1]) / 1024
        except OSError:
            continue
    return total


def main():
    root = tempfile.mkdtemp(prefix="nimbrel-bench-graph-scale-")
    server = FakeServer(1)
    results = {}
    try:
        device = Device(root, "alpha")
        device.sign_in(server)
        copy = device.keep_copy(server.vault)
        started = time.monotonic()
        # A smaller vault of the same shape, to look into the screen's behaviour sooner.
        paths = write_large_vault(copy["localPath"], int(os.environ.get("NIMBREL_GRAPH_PAGES", "100000")))
        # A first sync of 470 MB takes minutes on a loaded machine.
        device.cmd("sync_now", {"vault": server.vault}, timeout=3600)
        print(f"(set-up: {len(paths)} pages written and synced in {time.monotonic() - started:.0f} s, untimed)",
              flush=True)
        window = Window(device, Path(os.environ["NIMBREL_SCREENSHOTS"]))
        try:
            window.ready()
            web = web_processes(window)
            base = resident_mib(web)
            window.driver.execute_script(OPEN_GRAPH, len(paths))
            started = time.monotonic()
            most = base
            deadline = time.monotonic() + 600
            complete_at = None
            told = time.monotonic()
            series = []  # the web process's memory every 5 s, MiB
            while time.monotonic() < deadline:
                g = window.driver.execute_script("return window.__graph")
                now_mib = resident_mib(web)
                most = max(most, now_mib)
                if len(series) <= (time.monotonic() - started) / 5:
                    series.append(round(now_mib))
                if time.monotonic() - told > int(os.environ.get("NIMBREL_GRAPH_TELL_S", "30")):
                    told = time.monotonic()
                    status, mode, worst = window.driver.execute_script(
                        "return [document.querySelector('.graph-status')?.textContent,"
                        " document.querySelector('.graph-canvas')?.dataset.mode,"
                        " Object.entries(window.__graphProfile).map(([k, v]) => `${k} ${Math.round(v.worst)}`).join(', ')]")
                    status = f"{status} ({mode}; worst: {worst})"
                    print(f"({told - started:.0f} s: {status}; first drawn {g['first']:.0f} ms, longest frame"
                          f" {g['longest']:.0f} ms, {g['over']} over 100 ms, {most:.0f} MiB)", flush=True)
                settled = window.driver.execute_script(
                    "return document.querySelector('.graph-canvas')?.dataset.settled === 'true'")
                if g["complete"] >= 0 and complete_at is None:
                    complete_at = time.monotonic()
                if complete_at is not None and (settled or time.monotonic() - complete_at > AFTER_COMPLETE_S):
                    break
                time.sleep(0.5)
            g = window.driver.execute_script("window.__graph.stop = true; return window.__graph")
            window.screenshot("graph-100000-pages")
            view = window.driver.execute_script(
                "const c = document.querySelector('.graph-canvas');"
                " return [c.dataset.mode, c.dataset.gl, c.dataset.renderMs, c.dataset.linksDrawn, c.dataset.links]")
            print(f"(web process every 5 s, MiB: {' '.join(map(str, series))})")
            print(f"(web process: {base:.0f} MiB before the graph; {g['frames']} frames counted; drawn {view[0]}"
                  f"{', GL ' + view[1] + ', a drawing ' + view[2] + ' ms' if view[0] == '3d' else ''}"
                  f"{'; every one of the ' + view[4] + ' links in the picture' if view[3] == view[4] else ''})")
            profile = window.driver.execute_script("return window.__graphProfile")
            print("(the screen's work on the page, worst / mean ms, times: " + "; ".join(
                f"{k} {v['worst']:.0f} / {v['total'] / max(1, v['count']):.1f} x{v['count']}"
                for k, v in sorted(profile.items(), key=lambda kv: -kv[1]["worst"])) + ")")
            print("(frames over 100 ms, at ms: gap ms, status: " + "; ".join(
                f"{at}: {gap} {status!r}" for at, gap, status in g["worst"]) + ")")
            # The screen's own work that fell in each long frame.
            line = window.driver.execute_script("return window.__graphTimeline")
            for at, gap, _ in g["worst"]:
                end = g["t0"] + at
                inside = [f"{what} {took}" for started, took, what in line
                          if started + took > end - gap and started < end]
                print(f"(frame at {at} ms, {gap} ms: {', '.join(inside) or 'none of the timed work'})")
            seen = lambda ms: ms if ms >= 0 else float("inf")  # never, within the wait
            results["graph_first_draw_ms"] = (seen(g["first"]), 10000)
            results["graph_complete_ms"] = (seen(g["complete"]), None)
            results["graph_longest_frame_ms"] = (g["longest"], 100)
            results["graph_frames_over_100"] = (g["over"], None)
            results["web_process_mib"] = (most, 1024)
        finally:
            window.close()
    finally:
        server.stop()
        shutil.rmtree(root, ignore_errors=True)  # the pages, 470 MB
    return report(results)


if __name__ == "__main__":
    sys.exit(main())
