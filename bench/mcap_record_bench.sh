#!/usr/bin/env bash
# What recording to MCAP adds to the record cycle: a looped replay under the
# simulated clock, run side by side without a recording, with an MCAP
# recording (each compression) and, for scale, with a CSV recording. The
# runs alternate round by round so that a change of machine load hits them
# alike; each figure is the median over the rounds of the time per record.
#
#   bench/mcap_record_bench.sh ROBOTHOST CSV_FILE [RECORDS [ROUNDS]]
set -eu
robothost=$1 csv=$2 records=${3:-20000} rounds=${4:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run; prints its wall time in microseconds per record.
run_once() {
  local start end
  start=$(date +%s%N)
  yes '' | head -n "$records" |
    "$robothost" --fast --replay "$csv" --loop --records "$records" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(( (end - start) / records ))
}

declare -A times
kinds=(none mcap_none mcap_zstd mcap_lz4 csv)
for ((round = 0; round < rounds; ++round)); do
  for kind in "${kinds[@]}"; do
    case $kind in
      none) args=() ;;
      mcap_*) args=(--record "$work/run.mcap" --mcap-compression "${kind#mcap_}") ;;
      csv) args=(--record "$work/run.csv") ;;
    esac
    times[$kind]+="$(run_once "${args[@]}") "
  done
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
base=$(echo "${times[none]}" | median)
printf '%-10s %12s %8s\n' run ns/record ratio
for kind in "${kinds[@]}"; do
  t=$(echo "${times[$kind]}" | median)
  printf '%-10s %12d %8s\n' "$kind" "$t" "$(awk -v a="$t" -v b="$base" 'BEGIN {printf "%.3f", a / b}')"
done
