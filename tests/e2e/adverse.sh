#!/usr/bin/env bash
# End-to-end runs of robothost where things go wrong around it: outputs that
# cannot be written, closed standard streams, signals, hostile input files.
# Each must end in order with its own exit status and a short message, and
# lose nothing that was written.
#
#   adverse.sh ROBOTHOST SOURCE_DIR WORK_DIR CHECK
set -u
robothost=$1 src=$2 work=$3 check=$4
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
    message console "standard output: cannot write: No space left on device"
    replays console_recording ok.csv
    run record 5 '\n\n\n' --fast --replay "$data/standing_3.csv" --record /dev/full
    message record "OVirtualRobot: /dev/full: cannot write: No space left on device"
    run trace 5 '\n\n\n' --fast --replay "$data/standing_3.csv" --trace /dev/full
    message trace "/dev/full: cannot write: No space left on device"
    ;;
  sigpipe)
    # The reader of the console goes away: the run ends in order (no death
    # by SIGPIPE) and the recording replays.
    yes '' | timeout 60 "$robothost" --fast --record piped.csv 2>piped.err | head -n 1 >piped.out
    last=${PIPESTATUS[1]}
    expect piped 5
    message piped "standard output: cannot write: Broken pipe"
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
  *)
    fail "no such check"
    ;;
esac
echo "$check: ok"
