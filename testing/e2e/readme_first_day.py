#!/usr/bin/env python3
"""Runs the README's first-day block as it stands, against `make try-server`'s fake server.

The block is the fenced shell block after the "first-day" comment. It runs from a folder laid
out like the repository (build/src/nimbrel, build/testing/fakeserver/...), with HOME in a
temporary folder, under bash -euo pipefail, so that any command that fails fails the test.
"""
import argparse
import os
import pathlib
import re
import signal
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]


def first_day_block(readme: str) -> str:
    marker = readme.index("<!-- first-day:")
    match = re.compile(r"```sh\n(.*?)```", re.S).search(readme, marker)
    if not match:
        raise SystemExit("FAILED: no shell block after the first-day comment")
    return match.group(1)


def check(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)
    print("ok:", what)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimbrel", required=True)
    parser.add_argument("--fakeserver", required=True)
    opts = parser.parse_args()
    block = first_day_block((REPO / "README.md").read_text())

    with tempfile.TemporaryDirectory() as root:
        root = pathlib.Path(root)
        for program, place in ((opts.nimbrel, "build/src/nimbrel"),
                               (opts.fakeserver, "build/testing/fakeserver/nimbrel-fakeserver")):
            (root / place).parent.mkdir(parents=True, exist_ok=True)
            (root / place).symlink_to(os.path.abspath(program))
        home = root / "home"
        home.mkdir()
        # A user's shell has none of the program's variables; the test run's marks stay.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("NIMBREL_") or k in ("NIMBREL_TEST_RUN", "NIMBREL_TEST_CARRY")}
        env.update(HOME=str(home), NO_PROXY="127.0.0.1,localhost", no_proxy="127.0.0.1,localhost")
        server = subprocess.Popen([str(REPO / "scripts/try-server"), str(root / "build")], cwd=root, env=env,
                                  stdout=subprocess.PIPE, text=True, start_new_session=True)
        try:
            banner = server.stdout.readline() + server.stdout.readline()
            check("enrolment link  http://127.0.0.1:8765/enroll/first-day" in banner,
                  "try-server prints the link the README uses")
            run = subprocess.run(["bash", "-euo", "pipefail", "-c", block], cwd=root, env=env,
                                 capture_output=True, text=True, timeout=240)
            sys.stdout.write(run.stdout)
            sys.stderr.write(run.stderr)
            check(run.returncode == 0, "the first-day block runs to its end")
            out = run.stdout
            check(re.search(r"^(\w+ ){23}\w+$", out, re.M) is not None, "identity_create shows 24 words")
            check("Plans.md: " in out, "search finds the page")
            check("line 5: open Call the bank" in out and "line 6: open Buy milk" in out, "tasks_list lists both tasks")
            check("synced" in out.splitlines(), "sync_now answers synced")
            check("http://127.0.0.1:8765" in out.splitlines(), "the phone is logged in after restoring")
            phone = (home / "nimbrel-try/phone-notes/Plans.md").read_text()
            check(re.search(r"^- \[x\] Buy milk ✅ \d{4}-\d\d-\d\d$", phone, re.M) is not None,
                  "the phone's copy holds the page with the task ticked on the laptop")
            check(out.rstrip().endswith(phone.rstrip()), "the block ends by showing the phone's page")
        finally:
            os.killpg(server.pid, signal.SIGTERM)
            server.wait(timeout=30)


if __name__ == "__main__":
    main()
