#!/usr/bin/env bash
# The console robot needs no network: in a fresh clone, with no network at
# all (a namespace of its own) and an empty npm cache, make run builds
# robothost, says that the dashboard page is left out, and shows three
# reports.   offline_run.sh [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-${JOBS:-$(nproc)}}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
git clone -q . "$scratch/src"
printf '\n\n\n' | unshare -n env npm_config_cache="$scratch/npm-cache" \
  make -C "$scratch/src" --no-print-directory run JOBS="$jobs" ARGS="--fast --records 3" \
  >"$scratch/out" 2>"$scratch/err" || { cat "$scratch/err" >&2; exit 1; }
fail() { echo "offline run: $*" >&2; sed 's/^/  stderr: /' "$scratch/err" >&2; exit 1; }
[ "$(grep -c 'ZOD-5 numData 34 frameNumber' "$scratch/out")" = 3 ] || fail "expected 3 reports"
grep -q '^left out: the dashboard page: npm could not install its packages' "$scratch/err" ||
  fail "the dashboard was not reported as left out"
grep -q '^robothost: the run ended at the record limit$' "$scratch/err" || fail "no orderly end"
echo "offline run: 3 reports, the dashboard left out"
