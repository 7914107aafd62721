#!/bin/bash
# The tests' folders and processes, checked after a run (env.cmake.in sets them up).
#   check.sh start ROOT   starts the watch of the run's programs (watch.py), by ctest's set-up
#   check.sh check        fails when a program of the run wrote in the account's folders or
#                         was started without the run's folders (what the watch found), or
#                         when a process of the run is still running (it ends them), or when a
#                         file system is left mounted beneath the run's folder (it unmounts
#                         them); the run's folder is NIMBREL_TEST_RUN, which marks its processes
set -u
here=$(dirname "${BASH_SOURCE[0]}")

# The processes whose environment marks them as started by the run under $1, the check's
# own (NIMBREL_TEST_HOME_CHECK) aside.
run_processes() {
  local marker="NIMBREL_TEST_RUN=$1" env pid vars
  for env in /proc/[0-9]*/environ; do
    pid="${env#/proc/}"
    pid="${pid%/environ}"
    [ "$pid" = "$$" ] && continue
    vars=$(tr '\0' '\n' 2>/dev/null <"$env") || continue
    if grep -qxF -- "$marker" <<<"$vars" && ! grep -qx 'NIMBREL_TEST_HOME_CHECK=1' <<<"$vars"; then echo "$pid"; fi
  done
}

# The mount points beneath $1, deepest first, as this process's mount table lists them (with
# its octal escapes of blanks and backslashes undone).
run_mounts() {
  local root point
  root=$(readlink -f -- "$1") || return 0
  while read -r _ point _; do
    point=$(printf '%b' "${point//\\/\\0}")
    case "$point" in "$root" | "$root"/*) echo "$point" ;; esac
  done </proc/self/mounts | sort -r
}

case "${1:-}" in
  start)
    # The watch ends with the ctest that started this (its parent), or when the check asks.
    NIMBREL_TEST_HOME_CHECK=1 setsid python3 "$here/watch.py" "$2" "${3:-$PPID}" </dev/null >>"$2/watch.log" 2>&1 &
    for _ in $(seq 100); do
      [ -e "$2/watch-running" ] && exit 0
      sleep 0.05
    done
    echo "the watch of the run's programs did not start (see $2/watch.log)" >&2
    exit 1
    ;;
  check)
    root="${NIMBREL_TEST_RUN:-}"
    failed=0
    if [ ! -e "$root/watch-running" ]; then
      echo "the run's programs were not watched: no $root/watch-running"
      exit 1
    fi
    touch "$root/watch-stop"
    for _ in $(seq 200); do
      [ -e "$root/watch-done" ] && break
      sleep 0.05
    done
    if [ ! -e "$root/watch-done" ]; then
      echo "the watch of the run's programs did not finish (see $root/watch.log)"
      failed=1
    fi
    if [ -s "$root/watch-findings.txt" ]; then
      echo "programs of the run reached the account's own folders:"
      sed 's/^/  /' "$root/watch-findings.txt"
      failed=1
    fi
    # Give a process that is ending a moment to end.
    for _ in $(seq 50); do
      left=$(run_processes "$root")
      [ -z "$left" ] && break
      sleep 0.2
    done
    if [ -n "$left" ]; then
      echo "processes started by the tests were still running after them (now ended):"
      for pid in $left; do
        echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
      done
      for pid in $left; do kill -TERM "$pid" 2>/dev/null; done
      sleep 1
      for pid in $left; do kill -KILL "$pid" 2>/dev/null; done
      failed=1
    fi
    # A daemon's mount outlives it, dead ("Transport endpoint is not connected"), once its
    # program has ended; and nothing could remove the folder beneath it.
    mapfile -t mounts < <(run_mounts "$root")
    if [ ${#mounts[@]} -gt 0 ]; then
      echo "file systems were left mounted beneath the run's folders (now unmounted):"
      for point in "${mounts[@]}"; do
        echo "  $point"
        fusermount3 -u -z "$point" 2>/dev/null || fusermount -u -z "$point" 2>/dev/null ||
          umount -l "$point" 2>/dev/null || echo "  could not unmount $point"
      done
      failed=1
    fi
    [ "$failed" = 0 ] && echo "no program of the run reached the account's folders, none is left running and nothing is left mounted"
    exit "$failed"
    ;;
  *)
    echo "usage: check.sh start ROOT [ANCESTOR] | check" >&2
    exit 2
    ;;
esac
