#!/bin/bash
# The tests' folders and processes, checked after a run (env.cmake.in sets them up).
#   check.sh snapshot FILE   writes the state of the real home's folders to FILE
#   check.sh check           fails when that state changed since the run's start, or when a
#                            process of the run is still running (it ends them); the run's
#                            folder is NIMBREL_TEST_RUN, which marks its processes
set -u

real_folders() {
  local home="${NIMBREL_REAL_HOME:-}"
  [ -n "$home" ] || return 0
  local data="${NIMBREL_REAL_XDG_DATA_HOME:-$home/.local/share}"
  local config="${NIMBREL_REAL_XDG_CONFIG_HOME:-$home/.config}"
  local cache="${NIMBREL_REAL_XDG_CACHE_HOME:-$home/.cache}"
  local state="${NIMBREL_REAL_XDG_STATE_HOME:-$home/.local/state}"
  # Names at the top of each folder (what a program creates for itself), and the size and
  # time of the files where link handlers and launchers are registered.
  for dir in "$home" "$data" "$data/applications" "$config" "$cache" "$state"; do
    [ -d "$dir" ] && find "$dir" -mindepth 1 -maxdepth 1 -printf 'entry %p\n' 2>/dev/null
  done
  for dir in "$config" "$data/applications"; do
    [ -d "$dir" ] && find "$dir" -mindepth 1 -maxdepth 1 -type f -printf 'file %p %s %T@\n' 2>/dev/null
  done
  return 0
}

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

case "${1:-}" in
  snapshot)
    real_folders | sort >"$2"
    ;;
  check)
    root="${NIMBREL_TEST_RUN:-}"
    before="$root/real-folders-before.txt"
    failed=0
    if [ ! -f "$before" ]; then
      echo "no record of the real folders from the start of the run: $before"
      exit 1
    fi
    changes=$(diff <(sort "$before") <(real_folders | sort) | grep '^[<>]')
    if [ -n "$changes" ]; then
      echo "the real home's folders changed during the test run (< before, > after):"
      echo "$changes"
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
    [ "$failed" = 0 ] && echo "the real home's folders are as they were, and no process of the run is left"
    exit "$failed"
    ;;
  *)
    echo "usage: check.sh snapshot FILE | check" >&2
    exit 2
    ;;
esac
