#!/usr/bin/env python3
"""Watches the programs of a test run while it runs (check.sh start starts it, check.sh check
reads what it found). A program of the run is a descendant of the run's ctest, which no
environment a test builds can hide, or a process marked with the run's NIMBREL_TEST_RUN.
Each is looked at from outside, so nothing another program of the account does counts:
  - it must carry the run's set (NIMBREL_TEST_CARRY) with no folder in the account's own;
  - it must hold no file beneath the account's folders open for writing or mapped to write.
The check's own processes (NIMBREL_TEST_HOME_CHECK=1) and those its test starts to play
another run's (NIMBREL_TEST_HOME_OUTSIDE naming this run) are left out.
usage: watch.py RUN_FOLDER ANCESTOR_PID"""
import os
import pwd
import sys
import time

FOLDER_NAMES = ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                "MESA_SHADER_CACHE_DIR")


def account_folders():
    """The account's home (as $HOME said before the run and as the password database says)
    and the folders in it where programs write; the home itself counts for its top level only."""
    homes = {os.environ.get("NIMBREL_REAL_HOME") or "", pwd.getpwuid(os.getuid()).pw_dir}
    trees = set()
    for home in filter(None, homes):
        for name, default in (("DATA", ".local/share"), ("CONFIG", ".config"), ("CACHE", ".cache"),
                              ("STATE", ".local/state")):
            trees.add(os.environ.get(f"NIMBREL_REAL_XDG_{name}_HOME") or os.path.join(home, default))
    return {os.path.realpath(h) for h in homes if h}, {os.path.realpath(t) for t in trees}


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


class Watch:
    def __init__(self, root, ancestor):
        self.root, self.ancestor = root, ancestor
        self.homes, self.trees = account_folders()
        self.marker = f"NIMBREL_TEST_RUN={root}".encode()
        self.carried = os.environ.get("NIMBREL_TEST_CARRY", "").split()
        self.known = {}      # (pid, start) -> whether it is the run's
        self.checked = {}  # (pid, start, program) -> whether it is the check's own
        self.findings = []
        self.listed, self.run_pids = set(), set()
        try:
            self.runner = os.readlink(f"/proc/{ancestor}/exe")
        except OSError:
            self.runner = None

    def in_account(self, path):
        path = os.path.realpath(path)
        if path == self.root or path.startswith(self.root + "/"):
            return False
        if any(path == t or path.startswith(t + "/") for t in self.trees):
            return True
        return os.path.dirname(path) in self.homes

    def stat(self, pid):
        text = read(f"/proc/{pid}/stat")
        if text is None:
            return None
        fields = text[text.rindex(b")") + 2:].split()
        return int(fields[1]), fields[19]  # parent, start time

    def is_run(self, pid, seen=0):
        st = self.stat(pid)
        if st is None or pid <= 1 or seen > 64:
            return False
        key = (pid, st[1])
        if key not in self.known:
            variables = (read(f"/proc/{pid}/environ") or b"").split(b"\0")
            self.known[key] = st[0] == self.ancestor or self.marker in variables or self.is_run(st[0], seen + 1)
        return self.known[key]

    def found(self, pid, what):
        command = (read(f"/proc/{pid}/cmdline") or b"").replace(b"\0", b" ").decode(errors="replace").strip()
        line = f"{pid} ({command}): {what}"
        if line not in self.findings:
            self.findings.append(line)
            with open(os.path.join(self.root, "watch-findings.txt"), "a") as out:
                out.write(line + "\n")

    def look_at(self, pid, files):
        program = read(f"/proc/{pid}/cmdline")
        st = self.stat(pid)
        if not program or st is None:
            return  # ended, or a kernel thread
        try:
            # The test runner forked and not yet run its test: the runner's environment, until
            # the exec gives the test its own (looked at then, under its new command line).
            if self.runner and os.readlink(f"/proc/{pid}/exe") == self.runner:
                return
        except OSError:
            return
        # Read again after each exec (a new command line), which may change the environment.
        key = (pid, st[1], program)
        if key not in self.checked:
            environ = read(f"/proc/{pid}/environ")
            if not environ:
                return  # ending (its memory gone) or out of reach: looked at again next time
            env = {}
            for entry in environ.split(b"\0"):
                name, _, value = entry.decode(errors="replace").partition("=")
                env[name] = value
            # The check's own processes, and those its test starts to play another run's.
            ours = env.get("NIMBREL_TEST_HOME_CHECK") == "1" or env.get("NIMBREL_TEST_HOME_OUTSIDE") == self.root
            self.checked[key] = ours
            for name in [] if ours else self.carried:
                if name not in env:
                    self.found(pid, f"started without {name} of the run's environment")
                elif name in FOLDER_NAMES and self.in_account(env[name] or "/"):
                    self.found(pid, f"{name} is the account's {env[name]}")
        if not files or self.checked[key]:
            return
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if not target.startswith("/") or not self.in_account(target):
                    continue
                flags = int((read(f"/proc/{pid}/fdinfo/{fd}") or b"flags: 0").split(b"flags:")[1].split()[0], 8)
                if flags & (os.O_WRONLY | os.O_RDWR):
                    self.found(pid, f"writes {target}")
        except (OSError, ValueError, IndexError):
            pass
        for line in (read(f"/proc/{pid}/maps") or b"").decode(errors="replace").splitlines():
            parts = line.split(None, 5)
            if len(parts) == 6 and parts[1].startswith("rw") and parts[1][3] == "s" and parts[5].startswith("/") \
                    and self.in_account(parts[5]):
                self.found(pid, f"maps {parts[5]} to write")

    def poll(self, files):
        # Whether a process is the run's is settled when it is first listed; a number that
        # vanished and came back between two looks is a new process and is asked again.
        listed = {int(entry) for entry in os.listdir("/proc") if entry.isdigit()}
        for pid in listed - self.listed:
            self.run_pids.discard(pid)
            if self.is_run(pid):
                self.run_pids.add(pid)
        self.listed = listed
        self.run_pids &= listed
        for pid in list(self.run_pids):
            self.look_at(pid, files)


def main():
    root, ancestor = os.path.realpath(sys.argv[1]), int(sys.argv[2])
    watch = Watch(root, ancestor)
    stop = os.path.join(root, "watch-stop")
    open(os.path.join(root, "watch-findings.txt"), "a").close()
    open(os.path.join(root, "watch-running"), "w").close()
    # The environment of each new program at once; the files held, which outlast a glance,
    # a few times a second.
    rounds = 0
    while not os.path.exists(stop) and os.path.exists(f"/proc/{ancestor}"):
        watch.poll(files=rounds % 4 == 0)
        rounds += 1
        time.sleep(0.05)
    watch.poll(files=True)
    open(os.path.join(root, "watch-done"), "w").close()


if __name__ == "__main__":
    main()
