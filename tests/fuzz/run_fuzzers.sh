#!/usr/bin/env bash
# Runs every libFuzzer binary of a fuzz build for a bounded time, each from
# a copy of its seed corpus (the repository's corpus is left as it is), and
# prints what each one ran. A crash or a sanitizer report fails the run and
# leaves the input in the work folder.
#
#   run_fuzzers.sh BUILD_DIR SECONDS_EACH
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$build/fuzz-work
rm -rf "$work"
mkdir -p "$work"
status=0
for fuzzer in "$build"/tests/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  seeds=$here/corpus/${name%_fuzz}
  corpus=$work/$name
  mkdir -p "$corpus"
  if [ -d "$seeds" ]; then
    find "$seeds" -maxdepth 1 -type f ! -name '*.py' -exec cp {} "$corpus/" \;
  fi
  log=$work/$name.log
  if (cd "$work" && "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "$corpus" >"$log" 2>&1); then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "$name: $runs inputs in ${seconds}s, $cov, corpus $(ls "$corpus" | wc -l) inputs"
  else
    echo "$name: FAILED (log: $log)"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
