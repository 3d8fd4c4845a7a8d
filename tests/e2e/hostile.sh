#!/usr/bin/env bash
# End-to-end runs of robothost beside an object image that misbehaves
# (tests/host/images/hostile_object.cc): the object ends alone with a report
# that names it, the rest of the robot shuts down in order, and the exit
# status says how the run ended.
#
#   hostile.sh ROBOTHOST IMAGES_DIR WORK_DIR CHECK
set -u
robothost=$1 images=$2 work=$3 check=$4
mkdir -p "$work/$check" && cd "$work/$check" || exit 1
rm -rf ./*

fail() { echo "$check: $*" >&2; exit 1; }

# expect_err NAME TEXT: NAME.err is exactly TEXT.
expect_err() {
  [ "$(cat "$1.err")" = "$2" ] || fail "$1: expected '$2', got: $(head -c 500 "$1.err")"
}

# start NAME ARGS...: robothost in the background ($pid), input from
# $input. --foreground: timeout passes the test's signal on to robothost
# once, not to it and again to its process group.
start() {
  local name=$1
  shift
  timeout --foreground 60 "$robothost" "$@" <"$input" >"$name.out" 2>"$name.err" &
  pid=$!
}

# signal_after_report NAME: SIGTERM once the watchdog has reported; the
# run's exit status in $status.
signal_after_report() {
  for _ in $(seq 200); do
    grep -q watchdog "$1.err" && break
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid"
  status=$?
}

# The hostile image is the third image, after the six services.
oid="(OID 0x00010009)"
input=/dev/null

case $check in
  faults)
    # Each fault ends the object with its report; what it printed before is
    # on the console, the robot's reports go on, the status is 4.
    while read -r act reason; do
      name=testobj_hostile_$act
      printf '\n\n\n' | timeout 60 "$robothost" --fast --quiet --object "$images/$name.so" \
        >"$act.out" 2>"$act.err"
      status=$?
      [ "$status" -eq 4 ] || fail "$act: exit status $status, expected 4: $(cat "$act.err")"
      expect_err "$act" "kernel: \"$name\" $oid died: $reason in its entry 4"
      grep -qx "hostile: $act" "$act.out" || fail "$act: its own line is not on the console"
      [ "$(grep -c 'ZOD-5 numData 34' "$act.out")" = 4 ] || fail "$act: expected 4 reports"
    done <<'CASES'
recursion a stack overflow
readonly a memory fault (SIGSEGV)
abort an abort (SIGABRT)
exit exit(0)
CASES
    ;;
  stuck)
    # In real time, with input that never ends: the watchdog reports the
    # entry after 1 s, and SIGTERM then ends the run at once with status 6.
    mkfifo input
    exec 3<>input
    input=input
    name=testobj_hostile_spin
    start stuck --quiet --watchdog 1 --object "$images/$name.so"
    signal_after_report stuck
    exec 3>&-
    [ "$status" -eq 6 ] || fail "exit status $status, expected 6: $(cat stuck.err)"
    expect_err stuck "kernel: watchdog: \"$name\" $oid has not returned from its entry 4 in 1 s
kernel: \"$name\" $oid died: stuck in its entry 4, ended on a signal"
    grep -qx "hostile: spin" stuck.out || fail "its own line is not on the console"
    ;;
  unendable)
    # Stuck where the kernel cannot end it (its static construction, inside
    # the loader): after the grace of 2 s the host exits with status 6 and
    # says so, without its shutdown.
    name=testobj_hostile_ctorspin
    start unendable --quiet --watchdog 1 --object "$images/$name.so"
    signal_after_report unendable
    [ "$status" -eq 6 ] || fail "exit status $status, expected 6: $(cat unendable.err)"
    expect_err unendable "kernel: watchdog: \"$name\" $oid has not returned from its static construction or teardown in 1 s
kernel: \"$name\" $oid is stuck in its static construction or teardown and cannot be ended; the host exits without its shutdown"
    ;;
  *)
    fail "unknown check"
    ;;
esac
