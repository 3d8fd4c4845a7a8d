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

# signal_after_report NAME: SIGTERM once the watchdog has reported (30 s at
# most); the run's exit status in $status.
signal_after_report() {
  for _ in $(seq 300); do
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
fork it called fork()
exitnow it called _exit(9)
exec it called execl()
CASES
    # Setting SIGSEGV back to its default is refused: the fault that follows
    # is the object's, not the process's end by the signal.
    name=testobj_hostile_segv
    printf '\n\n\n' | timeout 60 "$robothost" --fast --quiet --record segv.csv \
      --object "$images/$name.so" >segv.out 2>segv.err
    status=$?
    [ "$status" -eq 4 ] || fail "segv: exit status $status, expected 4: $(cat segv.err)"
    expect_err segv "kernel: \"$name\" $oid called signal(SIGSEGV) in its entry 4: refused (EINVAL): the host's signals are the kernel's
kernel: \"$name\" $oid died: a memory fault (SIGSEGV) in its entry 4"
    timeout 60 "$robothost" --fast --quiet --replay segv.csv </dev/null >replay.out 2>replay.err ||
      fail "segv.csv does not replay: $(cat replay.err)"
    ;;
  refused)
    # What the kernel refuses fails in the object with its errno, is
    # reported once, and changes nothing for the rest of the robot: the
    # console, the recording and the end on a signal stay the host's.
    while read -r act results; do
      name=testobj_hostile_$act
      printf '\n\n\n' | timeout 60 "$robothost" --fast --quiet --record "$act.csv" \
        --object "$images/$name.so" >"$act.out" 2>"$act.err"
      status=$?
      [ "$status" -eq 0 ] || fail "$act: exit status $status, expected 0: $(cat "$act.err")"
      grep -qx "hostile: $act $results" "$act.out" ||
        fail "$act: expected 'hostile: $act $results', got: $(grep hostile "$act.out")"
      [ "$(grep -c 'ZOD-5 numData 34' "$act.out")" = 4 ] || fail "$act: expected 4 reports"
      timeout 60 "$robothost" --fast --quiet --replay "$act.csv" </dev/null >replay.out 2>replay.err ||
        fail "$act.csv does not replay: $(cat replay.err)"
    done <<'CASES'
signals SIG_ERR/22 -1/22 0 -1/22 22
close -1/9 -1/9 1 0/0 0/0
thread std::system_error 11 11
process -1/1 -1/1 -1/1
CASES
    expect_err signals "kernel: \"testobj_hostile_signals\" $oid called signal(SIGINT) in its entry 4: refused (EINVAL): the host's signals are the kernel's
kernel: \"testobj_hostile_signals\" $oid called sigaction(SIGTERM) in its entry 4: refused (EINVAL): the host's signals are the kernel's
kernel: \"testobj_hostile_signals\" $oid called sigprocmask() in its entry 4: refused (EINVAL): the host's signals are the kernel's
kernel: \"testobj_hostile_signals\" $oid called pthread_sigmask() in its entry 4: refused (EINVAL): the host's signals are the kernel's"
    expect_err close "kernel: \"testobj_hostile_close\" $oid called close(1) in its entry 4: refused (EBADF): not a descriptor it opened
kernel: \"testobj_hostile_close\" $oid called dup2(0, 1) in its entry 4: refused (EBADF): not a descriptor it opened"
    expect_err thread "kernel: \"testobj_hostile_thread\" $oid called pthread_create() in its entry 4: refused (EAGAIN): an object has no threads of its own"
    expect_err process "kernel: \"testobj_hostile_process\" $oid called chdir() in its entry 4: refused (EPERM): the working folder is the host's
kernel: \"testobj_hostile_process\" $oid called setrlimit() in its entry 4: refused (EPERM): the process's limits are the host's
kernel: \"testobj_hostile_process\" $oid called setuid() in its entry 4: refused (EPERM): the process's credentials are the host's"
    # The object's try to ignore the end signals: one SIGINT still ends the
    # run in order.
    mkfifo input
    exec 3<>input
    input=input
    start signalled --quiet --object "$images/testobj_hostile_signals.so"
    for _ in $(seq 200); do
      grep -q 'hostile: signals' signalled.out && break
      sleep 0.1
    done
    kill -INT "$pid"
    wait "$pid"
    status=$?
    exec 3>&-
    [ "$status" -eq 130 ] || fail "signalled: exit status $status, expected 130: $(cat signalled.err)"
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
  hog)
    # Turns of 1.9 s, each under the watchdog's 2 s, every 1 ms: the robot
    # starves without a stuck entry. The watchdog names the object for its
    # share of the window, and SIGTERM then ends it as a stuck one.
    mkfifo input
    exec 3<>input
    input=input
    name=testobj_hostile_cpuhog
    start hog --quiet --watchdog 2 --record hog.csv --object "$images/$name.so"
    signal_after_report hog
    exec 3>&-
    [ "$status" -eq 6 ] || fail "exit status $status, expected 6: $(cat hog.err)"
    grep -qx "kernel: watchdog: \"$name\" $oid took \(8[1-9]\|9[0-9]\|100\) % of the last 5 s in its entries" hog.err &&
      grep -qx "kernel: \"$name\" $oid died: stuck in its entry 4, ended on a signal" hog.err &&
      [ "$(wc -l <hog.err)" = 2 ] || fail "hog: $(cat hog.err)"
    timeout 60 "$robothost" --fast --quiet --replay hog.csv </dev/null >replay.out 2>replay.err ||
      fail "hog.csv does not replay: $(cat replay.err)"
    ;;
  bounded_shutdown)
    # A signal before the watchdog has anything to report: the shutdown
    # still ends within 2 s of it (the hog would take 1.9 s a turn for
    # ever), naming the object it had to end.
    mkfifo input
    exec 3<>input
    input=input
    name=testobj_hostile_cpuhog
    start bounded --quiet --object "$images/$name.so"
    # The console waits while the hog runs: its processor time tells that
    # it runs (half a second, well inside the watchdog's window).
    for _ in $(seq 200); do
      host=$(pgrep -P "$pid")
      [ -n "$host" ] && [ "$(awk '{ print $14 }' "/proc/$host/stat" 2>/dev/null || echo 0)" -ge 50 ] && break
      sleep 0.1
    done
    signalled=$(date +%s%N)
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    took=$(( ($(date +%s%N) - signalled) / 1000000 ))
    exec 3>&-
    [ "$status" -eq 6 ] || fail "exit status $status, expected 6: $(cat bounded.err)"
    expect_err bounded "kernel: \"$name\" $oid died: stuck in its entry 4, ended on a signal"
    # 2 s and the rest of the shutdown, with room for a loaded machine.
    [ "$took" -lt 6000 ] || fail "the shutdown took $took ms"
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
  forged)
    # Notify messages that another object forges are not records handed to
    # the observer: --records and the summary count the publisher's alone.
    name=testobj_hostile_forger
    printf '\n\n\n\n\n' | timeout 60 "$robothost" --fast --records 3 --object "$images/$name.so" \
      >forged.out 2>forged.err
    status=$?
    [ "$status" -eq 0 ] || fail "exit status $status, expected 0: $(cat forged.err)"
    [ "$(grep -c 'ZOD-5 numData 34' forged.out)" = 3 ] || fail "expected 3 reports"
    grep -qx "robothost: 3 records made, 3 handed to the observer, 0 it never saw" forged.err ||
      fail "unexpected summary: $(cat forged.err)"
    ;;
  *)
    fail "unknown check"
    ;;
esac
