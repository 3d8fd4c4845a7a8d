#!/bin/bash
# Instructions per record of each thread in the variants of live_serve_bench,
# counted by callgrind (valgrind): figures that a busy machine does not move,
# to set beside the benchmark's times.
#
#   bench/live_serve_instructions.sh [BUILD]    (default build/)
#
# Thread 1 is the robot's kernel thread (the benchmark runs the robot on
# it); the others are the live server's network thread and the client's,
# and the run's own helpers, which count a few thousand instructions in all.
# The counts cover a whole run of 2000 records, boot and shutdown included:
# what a variant adds is its difference to "no server".
set -euo pipefail
build=${1:-build}
bench=$build/bench/live_serve_bench
records=2000 # kRecords in live_serve_bench.cc
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

variants=(NoServer NullSink ServeNoClient ServeOneClientOneChannel ServeOneClient)
for v in "${variants[@]}"; do
  valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out/$v" \
    "$bench" --benchmark_filter="BM_RecordCycle_$v/" --benchmark_min_time=0.001 \
    >"$out/$v.log" 2>&1 &
done
wait

source "$(dirname "$0")/callgrind_threads.sh"
callgrind_table "$out" "$records" NoServer "${variants[@]}"
