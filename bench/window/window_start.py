"""The desktop window's start on a vault of 10,000 pages, and the size of its main script.

  window_ready_ms  from the page's navigation start (the window is shown as it is created) to
                   the frame ready on the open vault, as the page measures it; median of the
                   runs. Goal: <= 1000.
  program_ready_ms from asking the driver for a session (which starts the program) to the
                   same point, as seen from outside; reported, not a goal.
  main_script_kib  the main bundle as the program embeds it, Brotli-compressed. Goal: <= 600.

The copy is synced once, headless and untimed, before the runs, so that each start finds a
settled copy. Run by nimbrel_bench_window_start (make bench).
"""

import glob
import os
import statistics
import sys
import shutil
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "frontend" / "tests" / "window"))
from nimbrel_window import Device, FakeServer, Window  # noqa: E402
from bench_report import report  # noqa: E402

PAGES = 10_000
RUNS = 5


def write_pages(folder):
    for i in range(PAGES):
        sub = Path(folder) / f"area-{i // 500:02d}"
        sub.mkdir(parents=True, exist_ok=True)
        links = " ".join(f"[[page {j}]]" for j in (i * 7 % PAGES, i * 13 % PAGES))
        (sub / f"page {i}.md").write_text(
            f"# Page {i}\n\nA line of text for page {i}, linking {links}.\n\n- [ ] a task of page {i}\n")


def main():
    results = {}
    brotli = glob.glob(os.path.join(os.environ["NIMBREL_FRONTEND_BUILD"], "nimbrel_frontend_assets", "br",
                                    "assets", "index-*.js.br"))
    if len(brotli) != 1:
        print(f"window_start: expected one compressed main script, found {brotli}")
        return 1
    results["main_script_kib"] = (os.path.getsize(brotli[0]) / 1024, 600)

    root = tempfile.mkdtemp(prefix="nimbrel-bench-window-")
    server = FakeServer(1)
    try:
        device = Device(root, "alpha")
        device.sign_in(server)
        copy = device.keep_copy(server.vault)
        write_pages(copy["localPath"])
        started = time.monotonic()
        device.cmd("sync_now", {"vault": server.vault})
        print(f"(set-up: {PAGES} pages synced in {time.monotonic() - started:.1f} s, untimed)")

        page_ms, outside_ms = [], []
        for run in range(RUNS):
            asked = time.monotonic()
            window = Window(device, Path(os.environ["NIMBREL_SCREENSHOTS"]))
            try:
                window.ready()
                outside_ms.append((time.monotonic() - asked) * 1000)
                page_ms.append(float(window.driver.execute_script(
                    "return document.documentElement.dataset.readyMs")))
                if run == 0:
                    window.screenshot("ready-10000-pages")
            finally:
                window.close()
        results["window_ready_ms"] = (statistics.median(page_ms), 1000)
        results["program_ready_ms"] = (statistics.median(outside_ms), None)
    finally:
        server.stop()
        shutil.rmtree(root, ignore_errors=True)  # the device's folders and the pages, 100 MB and more

    return report(results)


if __name__ == "__main__":
    sys.exit(main())
