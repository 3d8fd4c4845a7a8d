#!/usr/bin/env bash
# End-to-end runs of robothost where things go wrong around it: outputs that
# cannot be written, closed standard streams, signals, hostile input files.
# Each must end in order with its own exit status and a short message, and
# lose nothing that was written.
#
#   adverse.sh ROBOTHOST SOURCE_DIR WORK_DIR CHECK OBJECTS_DIR
# OBJECTS_DIR holds the images of tests/e2e/images (Awkward*.so).
set -u
robothost=$1 src=$2 work=$3 check=$4 objects=$5
data=$src/data
mkdir -p "$work/$check" && cd "$work/$check" || exit 1
rm -rf ./*

fail() { echo "$check: $*" >&2; exit 1; }

# expect NAME STATUS: the last command's status was STATUS (stderr otherwise).
expect() {
  if [ "$last" -ne "$2" ]; then
    sed 's/^/  stderr: /' "$1.err" >&2
    fail "$1: exit status $last, expected $2"
  fi
}

# run NAME STATUS INPUT ARGS...: one run; its output in NAME.out / NAME.err.
run() {
  local name=$1 status=$2 input=$3
  shift 3
  printf "$input" | timeout 60 "$robothost" "$@" >"$name.out" 2>"$name.err"
  last=$?
  expect "$name" "$status"
}

# message NAME TEXT: NAME.err is exactly the line TEXT.
message() {
  [ "$(cat "$1.err")" = "$2" ] || fail "$1: expected '$2', got: $(head -c 300 "$1.err")"
}

# replays NAME FILE: FILE is a recording that replays to the end.
replays() {
  timeout 60 "$robothost" --fast --replay "$2" </dev/null >"$1.out" 2>"$1.err"
  last=$?
  expect "$1" 0
}

case $check in
  output_fails)
    # An output that fails to write ends the run in order, names itself, and
    # the run's status says so (5); the other outputs are closed whole.
    printf '\n\n\n' | timeout 60 "$robothost" --fast --replay "$data/standing_3.csv" \
      --record ok.csv >/dev/full 2>console.err
    last=$?
    expect console 5
    # The fault, then the run summary, which says how the run ended.
    [ "$(head -n 1 console.err)" = "robothost: standard output: cannot write: No space left on device" ] &&
      [ "$(tail -n 1 console.err)" = "robothost: the run ended when an output failed" ] &&
      [ "$(wc -l <console.err)" = 4 ] || fail "console: $(head -c 300 console.err)"
    replays console_recording ok.csv
    run record 5 '\n\n\n' --fast --replay "$data/standing_3.csv" --record /dev/full --quiet
    message record "robothost: --record /dev/full: cannot write: No space left on device"
    run trace 5 '\n\n\n' --fast --replay "$data/standing_3.csv" --trace /dev/full --quiet
    message trace "robothost: --trace /dev/full: cannot write: No space left on device"
    # Past the file-size limit a write fails like any other: no death by
    # SIGXFSZ halfway through a record.
    (ulimit -f 64 && yes '' | timeout 60 "$robothost" --fast --records 1000 --record big.csv \
      --quiet >/dev/null 2>big.err)
    last=$?
    expect big 5
    message big "robothost: --record big.csv: cannot write: File too large"
    replays big_recording big.csv
    ;;
  sigpipe)
    # The reader of the console goes away: the run ends in order (no death
    # by SIGPIPE) and the recording replays.
    yes '' | timeout 60 "$robothost" --fast --record piped.csv --quiet 2>piped.err | head -n 1 >piped.out
    last=${PIPESTATUS[1]}
    expect piped 5
    message piped "robothost: standard output: cannot write: Broken pipe"
    replays piped_recording piped.csv
    ;;
  closed_streams)
    # A closed standard output does not turn the recording into the console,
    # a closed standard input is the end of input, not a hang.
    printf '\n\n' | timeout 60 "$robothost" --fast --records 2 --record closed.csv >&- 2>closed.err
    last=$?
    expect closed 0
    grep -q 'numData' closed.csv && fail "console text in the recording"
    replays closed_recording closed.csv
    timeout 60 "$robothost" --fast --records 2 <&- >noinput.out 2>noinput.err
    last=$?
    expect noinput 0
    [ "$(grep -c 'ZOD-5 numData 34' noinput.out)" = 1 ] || fail "expected 1 report"
    ;;
  same_file)
    # No output may be an input or another output of the run, however it is
    # named; the refusal comes before any file is opened, so nothing is cut.
    cp "$data/standing_3.csv" in.csv
    ln -s in.csv link.csv
    ln in.csv hard.csv
    ln -s new.csv dangling
    printf 'A.S B.O\n' >pairs.txt
    before=$(cksum <in.csv)
    while IFS='|' read -r name args text; do
      # shellcheck disable=SC2086  # args is a list of words
      run "$name" 2 '\n' --fast $args
      message "$name" "robothost: $text"
    done <<'CASES'
dot|--replay in.csv --record ./in.csv|--record ./in.csv is the same file as --replay in.csv
symlink|--replay in.csv --record link.csv|--record link.csv is the same file as --replay in.csv
hard_link|--replay in.csv --record hard.csv|--record hard.csv is the same file as --replay in.csv
trace|--replay link.csv --trace in.csv|--trace in.csv is the same file as --replay link.csv
connect|--connect pairs.txt --trace pairs.txt|--trace pairs.txt is the same file as --connect pairs.txt
two_outputs|--record out.csv --trace ./out.csv|--trace ./out.csv is the same file as --record out.csv
dangling|--record dangling --trace new.csv|--trace new.csv is the same file as --record dangling
CASES
    [ "$(cksum <in.csv)" = "$before" ] || fail "in.csv was changed"
    [ -e out.csv ] || [ -e new.csv ] && fail "an output was made"
    printf '\n' | timeout 60 "$robothost" --fast --records 1 --record console.csv \
      >console.csv 2>console.err
    last=$?
    expect console 2
    message console "robothost: --record console.csv is the same file as standard output"
    # Devices may be named twice, and the standard streams may share a file.
    printf '\n' | timeout 60 "$robothost" --fast --records 1 --record /dev/null \
      --trace /dev/null >both.log 2>&1
    last=$?
    expect both 0
    grep -q 'ZOD-5 numData 34' both.log || fail "no report in both.log"
    ;;
  limits)
    # The reader's limits are the publisher's, and reading is bounded: a
    # file that breaks them is refused before anything runs, in one short
    # line, however large or endless it is.
    awk 'BEGIN { print "record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal";
                 for (i = 0; i <= 256; i++) for (k = 0; k < 4; k++) print "0," k ",L" i "," k ",0,0,0,0,0" }' \
      >many.csv
    run many 2 '\n' --fast --replay many.csv
    message many "robothost: many.csv:1026: more than 256 locators in the file"
    run zero 2 '\n' --fast --replay /dev/zero
    message zero "robothost: /dev/zero:1: line longer than 4096 bytes"
    run zero_table 2 '\n' --fast --connect /dev/zero
    message zero_table "robothost: /dev/zero:1: line longer than 4096 bytes"
    mkfifo endless
    timeout 60 cat /dev/zero >endless &
    feeder=$!
    run fifo 2 '\n' --fast --replay endless
    message fifo "robothost: endless:1: line longer than 4096 bytes"
    wait $feeder
    { head -n 1 "$data/standing_3.csv"
      printf '0,0,PRM:/a1-Sensor:a1,0,'; head -c 4000 /dev/zero | tr '\0' 7; echo ',0,0,0,0'
    } >long.csv
    # The console input too is read as the objects take it: from /dev/zero
    # each full line buffer of the object is a line, and the run ends at the
    # record limit.
    timeout 60 "$robothost" --fast --records 3 </dev/zero >console.out 2>console.err
    last=$?
    expect console 0
    [ "$(grep -c 'ZOD-5 numData 34' console.out)" = 3 ] || fail "console: expected 3 reports"
    run long 2 '\n' --fast --replay long.csv
    message long "robothost: long.csv:2: value: 7777777777777777777777777777777777777777... is out of range -2147483648..2147483647"
    ;;
  signals)
    # Signals in real time, the robot shutting down for 1 s in the stop of
    # AwkwardSlowStop: the first signal starts the orderly shutdown, a second
    # changes nothing (every object still gets its stop and destroy), a third
    # ends the process at once; the status is 130 either way.
    second="robothost: shutting down; a third signal ends it at once"
    third="robothost: third signal: exiting without finishing the shutdown"
    mkfifo input
    # signalled NAME PAUSE SIGNAL...: a run that gets the signals once it
    # prompts, PAUSE seconds after the first one the others, back to back.
    signalled() {
      local name=$1 pause=$2 first=$3 i
      shift 3
      sleep 60 >input &
      local holder=$!
      "$robothost" --quiet --object "$objects/AwkwardSlowStop.so" --trace "$name.jsonl" <input \
        >"$name.out" 2>"$name.err" &
      local pid=$!
      for i in $(seq 100); do
        grep -q 'Hit return key>' "$name.out" && break
        sleep 0.05
      done
      kill "-$first" "$pid"
      sleep "$pause"
      for i in "$@"; do kill "-$i" "$pid"; done
      wait "$pid"
      last=$?
      kill "$holder"
      wait "$holder" 2>/dev/null
      expect "$name" 130
    }
    # shut_down_whole NAME: every object got its stop and its destroy.
    shut_down_whole() {
      grep -q '^slow_stop destroyed$' "$1.out" || fail "$1: AwkwardSlowStop not destroyed"
      for sel in 2 3; do
        grep -q "\"fromName\":\"Dezarazu\",\"to\":\"0x00000000\",\"toName\":\"kernel\",\"sel\":$sel," \
          "$1.jsonl" || fail "$1: no reply of Dezarazu to lifecycle $sel"
      done
    }
    signalled one 0 INT
    message one ""
    shut_down_whole one
    signalled two 0.1 INT TERM
    message two "$second"
    shut_down_whole two
    signalled three 0.1 INT TERM INT
    message three "$second"$'\n'"$third"
    grep -q '^slow_stop destroyed$' three.out && fail "three: the shutdown was not cut short"
    # A burst of four within a few milliseconds, as a shell can send them:
    # two may merge into one, but the run never dies of a signal, and it
    # either shuts down whole or says that it did not.
    for round in 1 2 3 4 5; do
      signalled "burst$round" 0 INT TERM INT TERM
      grep -qx "$third" "burst$round.err" || shut_down_whole "burst$round"
    done
    ;;
  objects)
    # A Call from a prologue is refused, and named as such; the object
    # registers its table and the run goes on.
    run prologue 0 '\n' --fast --records 1 --quiet --object "$objects/AwkwardPrologueCall.so"
    message prologue "kernel: \"AwkwardPrologueCall\" (OID 0x00010009) made Call in its prologue, where it cannot wait; refused"
    grep -qx 'prologue: FindObject 0, Call -16' prologue.out || fail "prologue: no status -16"
    grep -q 'ZOD-5 numData 34' prologue.out || fail "prologue: no report"
    # A cycle of waits is reported once, and the other objects go on.
    run knot 3 '\n\n' --fast --records 2 --quiet --object "$objects/AwkwardKnotA.so" \
      --object "$objects/AwkwardKnotB.so"
    message knot "kernel: deadlock: a cycle of waits: \"AwkwardKnotB\" (OID 0x0001000a) waits in Call for \"AwkwardKnotA\" (OID 0x00010009), \"AwkwardKnotA\" (OID 0x00010009) waits in Call for \"AwkwardKnotB\" (OID 0x0001000a)"
    [ "$(grep -c 'ZOD-5 numData 34' knot.out)" = 1 ] || fail "knot: expected the first report only"
    # A periodic timer does not keep the run going after the replay, in
    # either clock; the console is that of a run without it.
    run plain 0 '\n\n\n\n' --fast --replay "$data/standing_3.csv"
    run ticker 0 '\n\n\n\n' --fast --replay "$data/standing_3.csv" \
      --object "$objects/AwkwardTicker.so"
    cmp -s plain.out ticker.out || fail "ticker: the console differs from a run without it"
    run ticker_real 0 '\n\n\n\n' --replay "$data/standing_3.csv" \
      --object "$objects/AwkwardTicker.so"
    # A --fs-root that cannot be a folder is refused at the start.
    touch afile
    run fs_file 2 '\n' --fast --fs-root afile
    message fs_file "robothost: --fs-root afile is not a folder"
    run fs_missing 2 '\n' --fast --fs-root no/such/root
    message fs_missing "robothost: --fs-root no/such/root: No such file or directory"
    ;;
  *)
    fail "no such check"
    ;;
esac
echo "$check: ok"
