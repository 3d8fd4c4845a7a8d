#!/usr/bin/env bash
# End-to-end checks of the data tools: robothost info on every fixture and on
# recordings whole, cut and foreign; robothost convert between CSV and MCAP
# (round trips byte for byte, through the objects, refusals); recovery of a
# file cut short; recordings split by size and duration, each file
# complete; the progress line on a terminal only.
#
#   data.sh ROBOTHOST SOURCE_DIR WORK_DIR CHECK [NODE MCAP_FILES_SCRIPT]
set -u
robothost=$1 src=$2 work=$3 check=$4 node=${5:-node} files_script=${6:-}
data=$src/data
. "$src/common.sh"

same() { cmp "$1" "$2" >/dev/null || { diff -u "$1" "$2" | head -20 >&2; fail "$2 differs from $1"; }; }
# has FILE LINE: FILE has the line exactly.
has() { grep -Fxq -- "$2" "$1" || { sed 's/^/  /' "$1" >&2; fail "$1 lacks the line '$2'"; }; }
# tool NAME STATUS ARGS...: robothost ARGS (info, convert) with no input.
tool() {
  local name=$1 status=$2
  shift 2
  timeout 60 "$robothost" "$@" </dev/null >"$name.out" 2>"$name.err"
  local got=$?
  [ "$got" -eq "$status" ] || { sed 's/^/  stderr: /' "$name.err" >&2; fail "$name: exit status $got, expected $status"; }
}
# A recording of the synthetic robot, N records long.
synthetic() {
  yes '' | head -"$2" | timeout 60 "$robothost" --fast --quiet --records "$2" --record "$1" "${@:3}" >/dev/null ||
    fail "cannot record $1"
}

case $check in
  info)
    # Every fixture, then recordings of it whole and cut.
    for fixture in "$data"/*.csv; do
      tool fixture 0 info "$fixture"
      has fixture.out "format:      CSV, long"
      has fixture.out "complete:    yes"
      has fixture.out "size:        $(stat -c %s "$fixture") bytes"
      tool fixture_json 0 info --json "$fixture"
      "$node" -e 'JSON.parse(require("fs").readFileSync(0, "utf8"))' <fixture_json.out ||
        fail "info --json on $fixture is not JSON"
    done
    tool csv 0 info "$data/standing_3.csv"
    has csv.out "records:     3, record 0 to 2"
    has csv.out "time:        0.000000 s to 0.064000 s on the robot's clock (first frames of the first and last records)"
    has csv.out "duration:    0.096000 s"
    has csv.out "real dates:  unknown: the recording has no time origin"
    has csv.out "primitives:  34"
    has csv.out "  PRM:/a1-Sensor:a1  ACC Y  3 records  um/s2"
    has csv.out "  PRM:/r6/c2-Joint2:62  TAIL PAN  3 records  urad"
    for compression in none zstd lz4; do
      run rec 0 '\n\n\n' --fast --quiet --replay "$data/standing_3.csv" --record $compression.mcap \
        --mcap-compression $compression --time-origin 2026-01-01T00:00:00Z
      tool $compression 0 info $compression.mcap
      has $compression.out "time:        0.032000 s to 0.096000 s on the robot's clock (first frames of the first and last records)"
      has $compression.out "real dates:  2026-01-01T00:00:00.032Z to 2026-01-01T00:00:00.096Z (the run began 2026-01-01T00:00:00Z)"
      has $compression.out "format:      MCAP"
      has $compression.out "records:     3, record 0 to 2"
      has $compression.out "compression: $compression (1 chunk)"
      has $compression.out "channels:    45"
      has $compression.out "  /sensors/acc_x  robothost_msgs/msg/SensorFrame  12 messages  PRM:/a2-Sensor:a2  um/s2"
      grep -Eq '^  /console  rcl_interfaces/msg/Log  [0-9]+ messages$' $compression.out ||
        fail "no console channel in: $(cat $compression.out)"
      grep -Eq '^complete:    yes, data CRC 0x[0-9a-f]{8} checked, summary with CRC 0x[0-9a-f]{8} checked$' \
        $compression.out || fail "unexpected: $(grep complete $compression.out)"
    done
    tool json 0 info --json zstd.mcap
    "$node" -e '
      const r = JSON.parse(require("fs").readFileSync(0, "utf8"));
      const ok = r.format === "mcap" && r.complete === true && r.records === 3 &&
        r.first_record === 0 && r.last_record === 2 && r.origin === "2026-01-01T00:00:00Z" &&
        r.first_date === "2026-01-01T00:00:00.032Z" && r.last_date === "2026-01-01T00:00:00.096Z" &&
        r.compression.zstd === 1 && r.channels.length === 45 && r.summary === true &&
        r.channels.filter((c) => c.unit === "um/s2").length === 3;
      process.exit(ok ? 0 : 1);' <json.out || fail "unexpected JSON: $(head -c 400 json.out)"
    # Cut inside the summary: the chunk was read, the file is incomplete.
    head -c $(( $(stat -c %s zstd.mcap) - 100 )) zstd.mcap >cut.mcap
    tool cut 1 info cut.mcap
    has cut.out "records:     3, record 0 to 2"
    grep -q '^complete:    no: byte [0-9]*: truncated' cut.out || fail "unexpected: $(grep complete cut.out)"
    # A broken CSV file: reported with its fault.
    printf 'record,frame_number\n' >bad.csv
    tool bad 1 info bad.csv
    has bad.out 'complete:    no: 1: the header line is not "record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal"'
    tool missing 2 info missing.csv
    [ "$(cat missing.err)" = "robothost: info: missing.csv: cannot read: No such file or directory" ] ||
      fail "unexpected: $(cat missing.err)"
    tool two 2 info a.csv b.csv
    [ "$(cat two.err)" = "robothost: info needs one FILE (see info --help)" ] || fail "unexpected: $(cat two.err)"
    ;;
  convert)
    # CSV to MCAP and back, byte for byte, whatever the compression.
    for compression in none zstd lz4; do
      tool to_$compression 0 convert --mcap-compression $compression "$data/standing_3.csv" $compression.mcap
      tool back_$compression 0 convert $compression.mcap $compression.csv
      same "$data/standing_3.csv" $compression.csv
      [ -s to_$compression.err ] || [ -s back_$compression.err ] && fail "unexpected diagnostics"
    done
    # A longer recording, and MCAP to MCAP with another compression: the
    # copy replays to the same records.
    synthetic long.csv 500
    tool long 0 convert long.csv long.mcap
    tool recompress 0 convert --mcap-compression lz4 long.mcap long_lz4.mcap
    tool again 0 convert long_lz4.mcap again.csv
    same long.csv again.csv
    tool lz4_info 0 info long_lz4.mcap
    grep -q '^compression: lz4 (' lz4_info.out || fail "not lz4: $(grep compression lz4_info.out)"
    # The wide form: from CSV and from MCAP, and back to the same bytes; a
    # rectangle of numbers under one header, its time rising 8 ms a row.
    tool wide 0 convert --csv-layout wide "$data/standing_3.csv" wide.csv
    tool wide_mcap 0 convert --csv-layout wide zstd.mcap wide_from_mcap.csv
    same wide.csv wide_from_mcap.csv
    tool wide_back 0 convert wide.csv wide_back.csv
    same "$data/standing_3.csv" wide_back.csv
    [ "$(wc -l <wide.csv)" = 13 ] || fail "wide.csv has not a row per frame: $(wc -l <wide.csv)"
    awk -F, 'NR == 1 { n = NF; if ($1 != "time" || n != 2 + 6 * 34) exit 1; next }
             NF != n || $1 !~ /^[0-9]+\.[0-9]+$/ || (NR > 2 && $1 - t < 0.0079) { exit 1 }
             { t = $1; for (i = 2; i <= NF; i++) if ($i !~ /^-?[0-9]+$/) exit 1 }' wide.csv ||
      fail "wide.csv is not a table of numbers with a rising time column"
    tool wide_info 0 info wide.csv
    has wide_info.out "format:      CSV, wide"
    # A run recorded wide replays as the long recording does.
    run long_run 0 '\n\n\n' --fast --replay "$data/standing_3.csv" --record wide_run.csv --csv-layout wide
    run wide_replay 0 '\n\n\n' --fast --replay wide_run.csv
    same long_run.out wide_replay.out
    # Through the objects: the same records, and the console's report too.
    tool objects 0 convert --through-objects "$data/standing_3.csv" objects.mcap
    tool objects_back 0 convert objects.mcap objects.csv
    same "$data/standing_3.csv" objects.csv
    tool objects_info 0 info objects.mcap
    grep -Eq '^  /console  rcl_interfaces/msg/Log  [1-9][0-9]* messages$' objects_info.out ||
      fail "no console in: $(cat objects_info.out)"
    [ -s objects.out ] && fail "the console reached standard output"
    # Refusals, each one line, nothing written.
    while IFS='|' read -r args message; do
      # shellcheck disable=SC2086
      tool refused 2 convert $args
      [ "$(cat refused.err)" = "robothost: $message" ] || fail "convert $args: got '$(cat refused.err)'"
    done <<TABLE
$data/standing_3.csv|convert needs IN and OUT, two files (see convert --help)
a.csv b.csv c.csv|convert needs IN and OUT, two files (see convert --help)
--frob a.csv b.mcap|convert: unknown option '--frob' (see convert --help)
--mcap-compression zip a.csv b.mcap|convert: --mcap-compression needs none, zstd or lz4, not 'zip'
--mcap-compression lz4 a.mcap b.csv|convert: --mcap-compression goes with an MCAP output (OUT.mcap)
--recover a.csv b.mcap|convert: --recover copies an MCAP file to an MCAP file (IN.mcap OUT.mcap)
--recover --through-objects a.mcap b.mcap|convert: --recover and --through-objects do not go together
long.csv ./long.csv|convert: ./long.csv is the same file as long.csv
--csv-layout tall a.mcap b.csv|convert: --csv-layout needs long or wide, not 'tall'
--csv-layout wide a.csv b.mcap|convert: --csv-layout goes with a CSV output
missing.csv out.mcap|convert: missing.csv: cannot read: No such file or directory
TABLE
    [ -e out.mcap ] && fail "a refused conversion left its output"
    ;;
  recover)
    synthetic whole.mcap 400
    tool whole_csv 0 convert whole.mcap whole.csv
    size=$(stat -c %s whole.mcap)
    for percent in 35 70 99; do
      head -c $(( size * percent / 100 )) whole.mcap >cut_$percent.mcap
      # Refused as it is, with nothing left of the output.
      tool refused_$percent 2 convert cut_$percent.mcap out_$percent.mcap
      grep -q "^robothost: convert: cut_$percent.mcap: byte [0-9]*: truncated" refused_$percent.err ||
        fail "unexpected: $(cat refused_$percent.err)"
      [ -e out_$percent.mcap ] && fail "a refused copy left its output"
      tool recover_$percent 0 convert --recover cut_$percent.mcap fixed_$percent.mcap
      grep -Eq "^robothost: convert: fixed_$percent.mcap: [1-9][0-9]* whole chunks, [0-9]+ messages; the rest dropped at cut_$percent.mcap: byte [0-9]+: truncated" \
        recover_$percent.err || fail "unexpected: $(cat recover_$percent.err)"
      tool fixed_info_$percent 0 info fixed_$percent.mcap
      # The recovered file replays, and its records begin the original's.
      run replay_$percent 0 '\n' --fast --quiet --replay fixed_$percent.mcap
      tool fixed_csv_$percent 0 convert fixed_$percent.mcap fixed_$percent.csv
      cmp -s fixed_$percent.csv <(head -c "$(stat -c %s fixed_$percent.csv)" whole.csv) ||
        fail "fixed_$percent.csv is not the beginning of whole.csv"
      [ "$(wc -l <fixed_$percent.csv)" -gt 1000 ] || fail "fixed_$percent.csv holds too little"
    done
    # More of the file kept, more records kept.
    [ "$(stat -c %s fixed_35.csv)" -lt "$(stat -c %s fixed_99.csv)" ] || fail "no more kept from more"
    tool whole_info 0 info whole.mcap
    chunks=$(sed -n 's/^compression: zstd (\([0-9]*\) chunks)$/\1/p' whole_info.out)
    messages=$(sed -n 's/^messages: *//p' whole_info.out)
    tool complete 0 convert --recover whole.mcap copy.mcap
    has complete.err "robothost: convert: copy.mcap: $chunks whole chunks, $messages messages (the file was complete)"
    [ -n "$files_script" ] && { "$node" "$files_script" fixed_*.mcap || fail "@mcap/core refused a recovered file"; }
    ;;
  split)
    synthetic whole.csv 400
    synthetic split.mcap 400 --split-duration 3 --record split.csv
    [ -e split_3.mcap ] && [ ! -e split_5.mcap ] || fail "not 4 or 5 files: $(ls split*.mcap)"
    # Each file replays on its own; together they are the whole recording,
    # MCAP and CSV alike (a CSV file parts before the record that would
    # start 3 s after its first).
    : >joined.csv
    for f in split.mcap split_[0-9]*.mcap; do
      tool info_$f 0 info $f
      run replay_$f 0 '\n' --fast --quiet --replay $f
      tool part_$f 0 convert $f part.csv
      if [ -s joined.csv ]; then tail -n +2 part.csv >>joined.csv; else cat part.csv >joined.csv; fi
    done
    same whole.csv joined.csv
    [ -e split_3.csv ] && [ ! -e split_5.csv ] || fail "not 4 or 5 CSV files: $(ls split*.csv)"
    : >joined_csv.csv
    for f in split.csv split_[0-9]*.csv; do
      run replay_$f 0 '\n' --fast --quiet --replay $f
      if [ -s joined_csv.csv ]; then tail -n +2 $f >>joined_csv.csv; else cat $f >joined_csv.csv; fi
    done
    same whole.csv joined_csv.csv
    # By size: every file but the last passes the size by at most a chunk.
    synthetic size.mcap 400 --split-size 200K
    count=0
    for f in size.mcap size_[0-9]*.mcap; do
      count=$((count + 1))
      [ "$(stat -c %s $f)" -lt $(( 200 * 1024 + 1024 * 1024 )) ] || fail "$f is too large"
      run replay_size_$count 0 '\n' --fast --quiet --replay $f
    done
    [ "$count" -ge 3 ] || fail "only $count files"
    [ -n "$files_script" ] && { "$node" "$files_script" split*.mcap size*.mcap || fail "@mcap/core refused a split file"; }
    synthetic size.csv 400 --split-size 200K
    for f in size.csv size_[0-9]*.csv; do
      [ "$(stat -c %s $f)" -lt $(( 200 * 1024 + 16 * 1024 )) ] || fail "$f is too large"
    done
    [ -e size_2.csv ] || fail "too few CSV files: $(ls size*.csv)"
    run nosplit 2 '' --split-size 1M
    [ "$(cat nosplit.err)" = "robothost: --split-size goes with --record FILE" ] || fail "unexpected: $(cat nosplit.err)"
    run badsize 2 '' --split-size 12X --record x.mcap
    grep -q "^robothost: --split-size needs a positive size in bytes" badsize.err || fail "unexpected: $(cat badsize.err)"
    ;;
  progress)
    synthetic many.csv 3000
    # On a terminal: a progress line, cleared at the end; elsewhere nothing.
    timeout 60 script -qec "'$robothost' convert many.csv many.mcap" /dev/null </dev/null >pty.out ||
      fail "convert in a terminal failed"
    grep -aEq 'robothost: \[[#.]{20}\] +[0-9]+% [0-9]+/3000 records +[0-9]+/s' pty.out ||
      fail "no progress line in: $(head -c 300 pty.out | od -c | head)"
    tool plain 0 convert many.csv plain.mcap
    [ -s plain.err ] && fail "a progress line off a terminal: $(head -c 200 plain.err)"
    # A fast run that writes a recording for more than 2 s, its console
    # elsewhere: the same line, without a total; none in the first 2 s.
    timeout 60 script -qec "yes '' | '$robothost' --fast --quiet --record run.mcap >/dev/null" \
      /dev/null </dev/null >run_pty.out &
    pid=$!
    for _ in $(seq 100); do
      grep -aEq 'robothost: [0-9]+ records +[0-9]+/s' run_pty.out && break
      sleep 0.1
    done
    kill -INT $pid 2>/dev/null
    wait $pid
    grep -aEq 'robothost: [0-9]+ records +[0-9]+/s' run_pty.out || fail "no progress line in a fast run"
    timeout 60 script -qec "yes '' | head -50 | '$robothost' --fast --quiet --records 50 --record short.mcap >/dev/null" \
      /dev/null </dev/null >short_pty.out
    [ -s short_pty.out ] && fail "a progress line in a short run: $(od -c short_pty.out | head -3)"
    ;;
  *)
    fail "no such check"
    ;;
esac
echo "$check: ok"
