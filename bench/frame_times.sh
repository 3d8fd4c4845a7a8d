#!/usr/bin/env bash
# Frame times under load: a real-time run of 1,000 records recorded to MCAP
# with BUSY busy loops beside it (default 15), then the time reversals of
# each channel counted (bench/frame_times.mjs). Exits 1 on any reversal.
#
#   bash bench/frame_times.sh [ROBOTHOST] [BUSY]
set -u
here=$(cd "$(dirname "$0")" && pwd)
robothost=${1:-$here/../build/robothost}
busy=${2:-15}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq "$busy"); do timeout 120 sh -c 'while :; do :; done' & done
yes '' | "$robothost" --records 1000 --record "$work/run.mcap" >/dev/null 2>"$work/err" ||
  { cat "$work/err" >&2; exit 2; }
tail -n 2 "$work/err"
# Node looks for a script's packages beside the script: it runs beside the
# tests' packages.
ln -s "$here/../tests/node_modules" "$work/node_modules"
cp "$here/frame_times.mjs" "$work/"
node "$work/frame_times.mjs" "$work/run.mcap"
