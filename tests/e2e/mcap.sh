#!/usr/bin/env bash
# End-to-end runs of robothost with MCAP recordings: a run recorded to MCAP
# and replayed from it shows the same console text and records the same
# CSV bytes, whatever the compression; a broken file is refused before
# anything runs, in one line with the file, the byte offset and the fault;
# hostile and endless inputs are refused within a bounded memory, and a
# file past 1 GiB replays; a fixed time origin makes a file byte for byte,
# and a replay keeps the origin its file was recorded with.
#
#   mcap.sh ROBOTHOST SOURCE_DIR WORK_DIR CHECK [TEST_FILE_TOOL SANITIZED]
set -u
robothost=$1 src=$2 work=$3 check=$4 tool=${5:-} sanitized=${6:-0}
data=$src/data
. "$src/common.sh"

# peak_of FILE: the peak resident megabytes of replaying FILE (to its first report).
peak_of() {
  printf '\n' | "$tool" peak 0 "${limit[@]}" "$robothost" --fast --quiet --replay "$1" 2>&1 >/dev/null |
    sed -n 's/^mcap_test_file: peak resident memory \([0-9]*\) MB.*/\1/p'
}
same() { cmp "$1" "$2" >/dev/null || { diff -u "$1" "$2" | head -20 >&2; fail "$2 differs from $1"; }; }

# refused NAME FILE TEXT: replaying FILE exits 2 before anything runs, with
# the one line "robothost: FILE: TEXT".
refused() {
  run "$1" 2 '' --fast --replay "$2"
  [ -s "$1.out" ] && fail "$1: the robot ran: $(head -c 200 "$1.out")"
  [ "$(cat "$1.err")" = "robothost: $2: $3" ] || fail "$1: expected 'robothost: $2: $3', got: $(cat "$1.err")"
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
      "byte 38: truncated: a Metadata record of $(( $(od -An -tu8 -j39 -N8 good.mcap) )) bytes runs past the end (53 bytes left)"
    head -c $(( size - 1 )) good.mcap >short.mcap
    refused short short.mcap "byte $(( size - 8 )): truncated: the closing magic is missing"
    cp "$data/standing_3.csv" foreign.mcap
    refused foreign foreign.mcap "byte 0: not an MCAP file"
    # A byte of the first chunk's compressed records: the chunk follows the
    # Metadata record at byte 38.
    chunk=$(( 38 + 9 + $(od -An -tu8 -j39 -N8 good.mcap) ))
    cp good.mcap flipped.mcap
    printf '\x00' | dd of=flipped.mcap bs=1 seek=$(( chunk + 162 )) conv=notrunc status=none
    run flipped 2 '' --fast --replay flipped.mcap
    grep -Eq "^robothost: flipped.mcap: byte $chunk: chunk(: zstd: .*| CRC is 0x[0-9a-f]{8}, the records give 0x[0-9a-f]{8})$" \
      flipped.err || fail "unexpected message: $(cat flipped.err)"
    # A recording onto the file being replayed is refused, the file kept.
    cp good.mcap kept.mcap
    run same 2 '' --fast --replay good.mcap --record ./good.mcap
    [ "$(cat same.err)" = "robothost: --record ./good.mcap is the same file as --replay good.mcap" ] ||
      fail "unexpected message: $(cat same.err)"
    cmp good.mcap kept.mcap >/dev/null || fail "the replayed file was changed"
    # A recording that cannot be written is refused before anything runs,
    # with the status of a recording that fails later.
    ln -s /dev/full full.mcap
    run full 5 '' --fast --replay "$data/standing_3.csv" --record full.mcap
    [ "$(cat full.err)" = "robothost: --record full.mcap: cannot write: No space left on device" ] ||
      fail "unexpected message: $(cat full.err)"
    [ -s full.out ] && fail "the robot ran"
    ;;
  bounded_reads)
    run rec 0 '\n\n\n' --fast --replay "$data/standing_3.csv" --record good.mcap
    run good 0 '\n\n\n' --fast --quiet --replay good.mcap --record good.csv
    # Every run below under 1 GB of address space (the sanitizers' shadow
    # memory needs more: there the peak resident memory alone is bounded).
    limit=()
    [ "$sanitized" = 1 ] || limit=(prlimit --as=1000000000 --)
    printf '#!/bin/sh\nexec %s peak 1000 %s %s "$@"\n' "$tool" "${limit[*]}" "$robothost" >limited
    chmod +x limited
    robothost=./limited
    # One chunk that truly decompresses to 1 GiB: claimed, or hidden behind
    # a claim of the largest chunk taken.
    for c in zstd lz4; do
      "$tool" bomb $c 1073741824 claim_$c.mcap
      refused claim_$c claim_$c.mcap \
        "byte 43: a Chunk of 1073741824 bytes uncompressed, more than the 8388608 this reader takes"
      "$tool" bomb $c 8388608 hidden_$c.mcap
      refused hidden_$c hidden_$c.mcap "byte 43: chunk: decompresses to more than 8388608 bytes"
    done
    # A device and FIFOs: refused at their first bytes, or at a record that
    # claims more than the bound, before it is read; a whole file replays.
    ln -s /dev/zero zero.mcap
    refused zero zero.mcap "byte 0: not an MCAP file"
    mkfifo claims.mcap whole.mcap
    { head -c 8 good.mcap; printf '\x09\x00\x00\x00\x00\x00\x01\x00\x00'; cat /dev/zero; } \
      >claims.mcap 2>/dev/null &
    refused claims claims.mcap "larger than 1073741824 bytes"
    wait
    cat good.mcap >whole.mcap &
    run whole 0 '\n\n\n' --fast --quiet --replay whole.mcap --record whole.csv
    wait
    same good.out whole.out
    same good.csv whole.csv
    # A recording past 1 GiB (its data behind an attachment that is a hole
    # in the file) replays as the recording does.
    "$tool" pad good.mcap 1200000000 long.mcap
    run long 0 '\n\n\n' --fast --quiet --replay long.mcap --record long.csv
    same good.out long.out
    same good.csv long.csv
    # A recording is read again as its records are asked for, not held:
    # replaying 6000 records takes no more memory than replaying 100 (held,
    # 6000 records are some 18 MB). AddressSanitizer keeps freed memory
    # aside for a while, which would count as held: not here.
    [ "$sanitized" = 1 ] && export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1"
    for n in 100 6000; do
      yes '' | head -$n | timeout 60 "$tool" peak 100000 "${limit[@]}" "$robothost" --fast --quiet \
        --records $n --record rec_$n.mcap >/dev/null || fail "cannot record $n records"
      printf '\n' | "$tool" peak 100000 "${limit[@]}" "$robothost" --fast --quiet --replay rec_$n.mcap \
        >/dev/null 2>peak_$n.err || fail "cannot replay rec_$n.mcap"
    done
    small=$(peak_of rec_100.mcap) large=$(peak_of rec_6000.mcap)
    [ $(( large - small )) -lt 8 ] || fail "replaying 6000 records took $large MB, 100 took $small MB"
    # A CSV file past the bound is refused from its size, before it is read.
    { head -1 "$data/standing_3.csv"; } >big.csv
    truncate -s 1100000000 big.csv
    run big 2 '' --fast --replay big.csv
    [ "$(cat big.err)" = "robothost: big.csv: larger than 1073741824 bytes" ] ||
      fail "unexpected message: $(cat big.err)"
    ;;
  time_origin)
    # A fixed origin and the simulated clock make the same file byte for
    # byte; the dates are in it, and a replay of it keeps them.
    origin="--time-origin 2026-01-01T00:00:00Z"
    # shellcheck disable=SC2086  # origin is two words
    run one 0 '\n\n\n' --fast --seed 5 $origin --record one.mcap
    # shellcheck disable=SC2086
    run two 0 '\n\n\n' --fast --seed 5 $origin --record two.mcap
    cmp one.mcap two.mcap >/dev/null || fail "two runs with one origin made different files"
    "$robothost" info one.mcap >one.info || fail "info one.mcap failed"
    grep -Fxq "real dates:  2026-01-01T00:00:00.032Z to 2026-01-01T00:00:00.128Z (the run began 2026-01-01T00:00:00Z)" \
      one.info || fail "one.mcap: $(grep real one.info)"
    run kept 0 '\n\n\n' --fast --replay one.mcap --record kept.mcap
    "$robothost" info kept.mcap >kept.info || fail "info kept.mcap failed"
    grep -q "(the run began 2026-01-01T00:00:00Z)" kept.info || fail "kept.mcap: $(grep real kept.info)"
    run moved 0 '\n\n\n' --fast --replay one.mcap --time-origin 1800000000.5 --record moved.mcap
    "$robothost" info moved.mcap >moved.info || fail "info moved.mcap failed"
    grep -q "(the run began 2027-01-15T08:00:00.5Z)" moved.info || fail "moved.mcap: $(grep real moved.info)"
    run bad 2 '' --fast --time-origin 2026-02-30T00:00:00Z
    [ "$(cat bad.err)" = "robothost: --time-origin needs now, a date and time such as 2026-01-01T00:00:00Z, or seconds since 1970, not '2026-02-30T00:00:00Z'" ] ||
      fail "unexpected message: $(cat bad.err)"
    ;;
  *)
    fail "no such check"
    ;;
esac
echo "$check: ok"
