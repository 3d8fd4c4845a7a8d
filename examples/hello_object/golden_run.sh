#!/bin/sh
# golden_run.sh ROBOTHOST IMAGE GOLDEN: one record on the simulated clock
# with IMAGE loaded beside Dezarazu; the console must be GOLDEN, standard
# error empty, the exit status 0.
robothost=$1 image=$2 golden=$3
printf '\n' | "$robothost" --fast --records 1 --quiet --object "$image" \
  >golden_run.out 2>golden_run.err
status=$?
[ "$status" -eq 0 ] || { echo "exit status $status: $(cat golden_run.err)" >&2; exit 1; }
[ -s golden_run.err ] && { echo "unexpected diagnostics: $(cat golden_run.err)" >&2; exit 1; }
diff -u "$golden" golden_run.out || exit 1
echo "golden run: ok"
