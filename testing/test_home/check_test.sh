#!/bin/bash
# The check of the tests' home, run on a made-up account and a run of its own: it fails on a
# program of the run that writes into a folder the account already had, or that was started
# without the run's folders, and on a mount left beneath the run's folder, and passes while
# another program of the account writes there.
set -u
here=$(dirname "${BASH_SOURCE[0]}")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
failures=0
# This script and what it runs for itself are the check's, which no watch counts; the programs
# that play those of a run or of the account are not those of the run around this test either.
# Started again with the marks, as a watch reads a process's environment from its start.
if [ "${NIMBREL_TEST_HOME_CHECK:-}" != 1 ]; then
  exec env NIMBREL_TEST_HOME_CHECK=1 NIMBREL_TEST_HOME_OUTSIDE="${NIMBREL_TEST_RUN:-none}" bash "$0" "$@"
fi

# One case: $1 its name, $2 what the check must say ("" when it must pass), $3 the shell
# command of a program of the run (started with $run_env), $4 that of a program of the account
# outside the run. Each program writes once the watch is on and stays until the check is done;
# the run's are known by their parent (this script), so none bears the run's mark that would
# have the check wait for it to end.
case_() {
  local name=$1 expected=$2 inside=$3 outside=$4
  local account="$work/$name/account" root="$work/$name/run"
  mkdir -p "$account/.cache/mesa_shader_cache" "$account/.config" "$account/.local/share" "$root/home/.cache"
  echo earlier >"$account/.cache/mesa_shader_cache/index"
  local go="$work/$name/go"
  export NIMBREL_REAL_HOME="$account" NIMBREL_REAL_XDG_DATA_HOME= NIMBREL_REAL_XDG_CONFIG_HOME= \
    NIMBREL_REAL_XDG_CACHE_HOME= NIMBREL_REAL_XDG_STATE_HOME=
  local run_env=(HOME="$root/home" XDG_DATA_HOME="$root/home" XDG_CONFIG_HOME="$root/home" XDG_CACHE_HOME="$root/home/.cache"
    XDG_STATE_HOME="$root/home" XDG_RUNTIME_DIR="$root" MESA_SHADER_CACHE_DIR="$root/home/.cache"
    NIMBREL_TEST_CARRY="HOME XDG_CACHE_HOME MESA_SHADER_CACHE_DIR"
    PATH="$PATH" ACCOUNT="$account" GO="$go" NIMBREL_TEST_HOME_OUTSIDE="$NIMBREL_TEST_HOME_OUTSIDE")
  local wait_go='while [ ! -e "$GO" ]; do sleep 0.05; done'
  # The account's program is no child of this script: started first, left to the system.
  if [ -n "$outside" ]; then
    ( env -i PATH="$PATH" ACCOUNT="$account" GO="$go" NIMBREL_TEST_HOME_OUTSIDE="$NIMBREL_TEST_HOME_OUTSIDE" \
        setsid bash -c "$wait_go; $outside" </dev/null >/dev/null 2>&1 & )
  fi
  NIMBREL_TEST_CARRY="HOME XDG_CACHE_HOME MESA_SHADER_CACHE_DIR" \
    bash "$here/check.sh" start "$root" $$ >/dev/null || return 1
  env -i "${run_env[@]}" bash -c "$wait_go; $inside" </dev/null >/dev/null 2>&1 &
  local program=$!
  touch "$go"
  sleep 0.5
  local said
  said=$(NIMBREL_TEST_RUN="$root" bash "$here/check.sh" check)
  local status=$?
  kill "$program" 2>/dev/null
  # The account's program, which this script started but is not the parent of.
  for pid in $(grep -lF "GO=$go" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do kill "$pid" 2>/dev/null; done
  if [ -z "$expected" ] && [ "$status" != 0 ]; then
    echo "$name: the check failed: $said"; failures=$((failures + 1))
  elif [ -n "$expected" ] && { [ "$status" = 0 ] || ! grep -qF -- "$expected" <<<"$said"; }; then
    echo "$name: the check should have said \"$expected\": $said"; failures=$((failures + 1))
  fi
}

case_ writes_into_existing_folder "writes $work/writes_into_existing_folder/account/.cache/mesa_shader_cache/index" \
  'exec 3>>"$ACCOUNT/.cache/mesa_shader_cache/index"; echo more >&3; sleep 30' ''
case_ started_without_cache_folder "started without XDG_CACHE_HOME" \
  'exec env -u XDG_CACHE_HOME sleep 30' ''
case_ maps_file_to_write "maps $work/maps_file_to_write/account/.cache/mesa_shader_cache/index to write" \
  'exec python3 -c "import mmap,os,time; f=open(os.environ[\"ACCOUNT\"]+\"/.cache/mesa_shader_cache/index\",\"r+b\"); m=mmap.mmap(f.fileno(),0); time.sleep(30)"' ''
case_ account_writes_meanwhile "" \
  'echo fine >"$HOME/.cache/ours"; sleep 30' \
  'exec 3>>"$ACCOUNT/.cache/mesa_shader_cache/index"; echo theirs >&3; mkdir "$ACCOUNT/.config/new"; sleep 30'
# A file system left mounted beneath the run's folder, as a file-system daemon's that ended
# leaves its mount: made in a mount namespace of this case's own, where the check then runs.
mount_left() {
  local root="$work/mount_left/run"
  mkdir -p "$root/home" "$root/runtime/gvfs"
  if ! unshare -rm true 2>/dev/null; then
    echo "mount_left: not judged, this system gives no mount namespace of one's own"
    return
  fi
  local said
  said=$(ROOT="$root" HERE="$here" unshare -rm bash -c '
    bash "$HERE/check.sh" start "$ROOT" $$ >/dev/null || exit 3
    mount -t tmpfs gvfsd-fuse "$ROOT/runtime/gvfs" || exit 3
    NIMBREL_TEST_RUN="$ROOT" bash "$HERE/check.sh" check
    status=$?
    grep -qF " $ROOT/runtime/gvfs " /proc/self/mounts && echo "still mounted"
    exit $status')
  local status=$?
  if [ "$status" = 0 ] || ! grep -qF "left mounted beneath the run's folders" <<<"$said" ||
    ! grep -qxF "  $root/runtime/gvfs" <<<"$said" || grep -qF "still mounted" <<<"$said"; then
    echo "mount_left: the check should have found and unmounted $root/runtime/gvfs ($status): $said"
    failures=$((failures + 1))
  fi
}
mount_left
[ "$failures" = 0 ] && echo "the check judged every case as expected"
exit "$failures"
