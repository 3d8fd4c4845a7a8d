#!/usr/bin/env bash
# End-to-end runs of robothost with MCAP recordings: a run recorded to MCAP
# and replayed from it shows the same console text and records the same
# CSV bytes, whatever the compression; a broken file is refused before
# anything runs, in one line with the file, the byte offset and the fault.
#
#   mcap.sh ROBOTHOST SOURCE_DIR WORK_DIR CHECK
set -u
robothost=$1 src=$2 work=$3 check=$4
data=$src/data
. "$src/common.sh"

same() { cmp "$1" "$2" >/dev/null || { diff -u "$1" "$2" | head -20 >&2; fail "$2 differs from $1"; }; }

# refused NAME FILE TEXT: replaying FILE exits 2 before anything runs, with
# the one line "FILE: TEXT".
refused() {
  run "$1" 2 '' --fast --replay "$2"
  [ -s "$1.out" ] && fail "$1: the robot ran: $(head -c 200 "$1.out")"
  [ "$(cat "$1.err")" = "$2: $3" ] || fail "$1: expected '$2: $3', got: $(cat "$1.err")"
}

case $check in
  replays_unchanged)
    # CSV replay recorded to CSV and MCAP at once; the MCAP file replayed
    # gives the same console text and, recorded again, the same CSV bytes.
    for compression in none zstd lz4; do
      run csv_$compression 0 '\n\n\n' --fast --replay "$data/standing_3.csv" \
        --record first.csv --record $compression.mcap --mcap-compression $compression
      run mcap_$compression 0 '\n\n\n' --fast --quiet --replay $compression.mcap --record again.csv
      same csv_$compression.out mcap_$compression.out
      same first.csv again.csv
      [ -s mcap_$compression.err ] && fail "unexpected diagnostics: $(cat mcap_$compression.err)"
    done
    # Looping an MCAP replay continues the numbers as a CSV loop does.
    run csv_loop 0 'abcdefgh\n' --fast --replay "$data/standing_3.csv" --loop --record loop.csv
    run mcap_loop 0 'abcdefgh\n' --fast --replay zstd.mcap --loop --record loop_again.csv
    same csv_loop.out mcap_loop.out
    same loop.csv loop_again.csv
    ;;
  bad_file)
    run rec 0 '\n\n\n' --fast --replay "$data/standing_3.csv" --record good.mcap
    size=$(stat -c %s good.mcap)
    head -c 100 good.mcap >cut.mcap
    refused cut cut.mcap \
      "byte 38: truncated: a Chunk record of $(( $(od -An -tu8 -j39 -N8 good.mcap) )) bytes runs past the end (53 bytes left)"
    head -c $(( size - 1 )) good.mcap >short.mcap
    refused short short.mcap "byte $(( size - 8 )): truncated: the closing magic is missing"
    cp "$data/standing_3.csv" foreign.mcap
    refused foreign foreign.mcap "byte 0: not an MCAP file"
    # A byte of the first chunk's compressed records.
    cp good.mcap flipped.mcap
    printf '\x00' | dd of=flipped.mcap bs=1 seek=200 conv=notrunc status=none
    run flipped 2 '' --fast --replay flipped.mcap
    grep -Eq '^flipped.mcap: byte 38: chunk(: zstd: .*| CRC is 0x[0-9a-f]{8}, the records give 0x[0-9a-f]{8})$' \
      flipped.err || fail "unexpected message: $(cat flipped.err)"
    # A recording onto the file being replayed is refused, the file kept.
    cp good.mcap kept.mcap
    run same 2 '' --fast --replay good.mcap --record ./good.mcap
    [ "$(cat same.err)" = "--record ./good.mcap is the same file as --replay good.mcap" ] ||
      fail "unexpected message: $(cat same.err)"
    cmp good.mcap kept.mcap >/dev/null || fail "the replayed file was changed"
    # A recording that cannot be written is refused before anything runs.
    ln -s /dev/full full.mcap
    run full 2 '' --fast --replay "$data/standing_3.csv" --record full.mcap
    [ "$(cat full.err)" = "full.mcap: cannot write: No space left on device" ] ||
      fail "unexpected message: $(cat full.err)"
    [ -s full.out ] && fail "the robot ran"
    ;;
  *)
    fail "no such check"
    ;;
esac
echo "$check: ok"
