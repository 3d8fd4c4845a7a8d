#!/bin/bash
# Instructions per record of each thread of robothost recording to MCAP,
# counted by callgrind (valgrind): figures that a busy machine does not
# move, to set beside mcap_record_bench's times.
#
#   bench/mcap_record_instructions.sh ROBOTHOST CSV_FILE [RECORDS]
#
# The same looped replay as mcap_record_bench, without a recording and
# with one for each --mcap-compression, and zstd without the standard
# channels (own). Thread 1 is the kernel thread, the
# recorder's are its encoder (2) and its writer (3); the counts cover a
# whole run, boot and shutdown included, so what a recording adds to the
# kernel thread is its difference to "none".
set -euo pipefail
robothost=$1 csv=$2 records=${3:-1000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for ((i = 0; i < records; ++i)); do echo; done >"$out/input"

kinds=(none zstd lz4 uncompressed own)
for kind in "${kinds[@]}"; do
  case $kind in
    none) args=() ;;
    uncompressed) args=(--record "$out/$kind.mcap" --mcap-compression none) ;;
    own) args=(--record "$out/$kind.mcap" --standard-channels off) ;;
    *) args=(--record "$out/$kind.mcap" --mcap-compression "$kind") ;;
  esac
  valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out/$kind" \
    "$robothost" --fast --replay "$csv" --loop --records "$records" "${args[@]}" \
    <"$out/input" >/dev/null 2>"$out/$kind.log" &
done
wait

source "$(dirname "$0")/callgrind_threads.sh"
callgrind_table "$out" "$records" none "${kinds[@]}"
