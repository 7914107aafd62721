#!/bin/sh
# Bundles each notes test with esbuild and runs them with node's test runner.
# Usage: run.sh ESBUILD OUT_DIR
set -eu
esbuild=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
set --
for t in "$here"/*.test.ts; do
  name=$(basename "$t" .ts)
  "$esbuild" "$t" --bundle --platform=node --format=esm --log-level=warning --outfile="$out/$name.mjs"
  set -- "$@" "$out/$name.mjs"
done
exec node --test "$@"
