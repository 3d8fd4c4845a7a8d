#!/bin/bash
# The dashboard's record rate beside the robot's: headless chromium on a
# real-time replay (the dashboard test's whole-replay case), the rate the
# page's status line shows against the records the robot made in the same
# time. The test itself does not judge the rate, which a busy machine moves.
#
#   bench/dashboard_rate.sh [BUILD] [RUNS]    (default build/, 3 runs)
set -euo pipefail
build=${1:-build}
runs=${2:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for run in $(seq "$runs"); do
  node "$root/tests/browser/dashboard_test.mjs" --robothost "$build/robothost" \
    --modules "$build/web/node_modules" --work "$work/$run" --only replay |
    grep '^rate:' || echo "run $run: no rate (the case failed)"
done
