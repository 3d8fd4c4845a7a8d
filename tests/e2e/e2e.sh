#!/usr/bin/env bash
# End-to-end runs of robothost: the emulated robot with the Dezarazu object,
# the sensor publisher and the system services, driven through its console.
#
#   e2e.sh ROBOTHOST SOURCE_DIR WORK_DIR CHECK [EXTRA_IMAGE]
#
# Each CHECK runs robothost one or more times with scripted console input and
# compares what it printed, byte for byte, with a golden file or with another
# run. To refresh a golden file after an intended change of the report:
#   E2E_UPDATE=1 e2e.sh ...
set -u
robothost=$1 src=$2 work=$3 check=$4 extra=${5:-}
data=$src/data golden=$src/golden
. "$src/common.sh"

# same EXPECTED ACTUAL: the files are equal (a diff otherwise).
same() {
  if [ "${E2E_UPDATE:-0}" = 1 ] && [ "${1#$golden/}" != "$1" ]; then cp "$2" "$1"; fi
  diff -u "$1" "$2" >&2 || fail "$2 differs from $1"
}

case $check in
  replay_golden)
    # Three recorded records, a return key for each: the whole console text.
    run replay 0 '\n\n\n' --fast --replay "$data/standing_3.csv" --quiet
    same "$golden/standing_3.txt" replay.out
    [ -s replay.err ] && fail "unexpected diagnostics: $(cat replay.err)"
    ;;
  legacy_same_report)
    # A publisher of the older library: the same report through the V1.0
    # messages (notify 15, ready 14 in the trace).
    run legacy 0 '\n\n\n' --fast --replay "$data/standing_3.csv" --legacy-publisher \
      --trace legacy.jsonl --quiet
    same "$golden/standing_3.txt" legacy.out
    grep -q '"code":15,' legacy.jsonl || fail "no ONotifyMessage (15) in the trace"
    grep -q '"code":14,' legacy.jsonl || fail "no V1.0 ReadyMessage (14) in the trace"
    grep -q '"code":262,' legacy.jsonl && fail "a current-form NotifyMessage in a V1.0 run"
    ;;
  record_replays_unchanged)
    # The synthetic robot recorded, then replayed: the same report, and a
    # recording of the replay is the same file.
    run synthetic 0 '\n\n\n' --fast --seed 7 --records 3 --record synthetic.csv
    same "$data/standing_3.csv" synthetic.csv
    run replayed 0 '\n\n\n' --fast --replay synthetic.csv --record again.csv
    same synthetic.out replayed.out
    same synthetic.csv again.csv
    ;;
  reproducible)
    # The virtual clock: two runs give the same console text and trace.
    run first 0 '\n\n\n\n\n' --fast --seed 3 --records 5 --trace first.jsonl
    run second 0 '\n\n\n\n\n' --fast --seed 3 --records 5 --trace second.jsonl
    same first.out second.out
    same first.jsonl second.jsonl
    [ "$(grep -c 'ZOD-5 numData 34' first.out)" = 5 ] || fail "expected 5 reports"
    ;;
  control_session)
    # A run steered from a control file under the virtual clock: paused from
    # the boot, a step of a record, a seek back to the first, two more
    # records, a line refused, then on to the end. The console text, the
    # control lines with the records handed to the observer, and the
    # recording's times and frame numbers are the golden ones, and a second
    # run is the same byte for byte.
    printf 'step 4\nseek 0\nstep 8\nbogus\nresume\n' >commands
    for name in first second; do
      run $name 0 '\n\n\n\n\n' --fast --replay "$data/standing_3.csv" --start-paused \
        --control commands --trace $name.jsonl --record $name.csv --csv-layout wide --quiet
    done
    same "$golden/control_session.txt" first.out
    grep -E '"kind":"control"|"code":262' first.jsonl >steered.jsonl
    same "$golden/control_session.jsonl" steered.jsonl
    cut -d, -f1-3 first.csv >recorded.csv
    same "$golden/control_session.csv" recorded.csv
    [ "$(cat first.err)" = 'robothost: --control commands:4: "bogus": not a command (pause, resume, step N, seek T, rate X)' ] ||
      fail "diagnostics: $(cat first.err)"
    same first.out second.out
    same first.jsonl second.jsonl
    same first.csv second.csv
    ;;
  typed_ahead)
    # Each character typed answers one prompt, its line end included; input
    # the console took reaches the object even when no line end follows, and
    # the prompt after the last character meets the end of input.
    x300=$(head -c 300 /dev/zero | tr '\0' x)
    while read -r input reports; do
      run typed 0 "$input" --fast --replay "$data/standing_3.csv" --loop --quiet
      got=$(grep -c 'ZOD-5 numData 34' typed.out)
      [ "$got" = "$reports" ] || fail "input '${input:0:12}': $got reports, expected $reports"
    done <<EOF2
ab\n 4
ab 3
$x300 301
\n\n 3
EOF2
    ;;
  piped_output)
    # Input from a pipe is echoed as a terminal would: every report starts a
    # line, and the console's last line is ended.
    run piped 0 '\n\n\n' --fast --records 3 --quiet
    [ "$(grep -c '^ZOD-5 numData 34 frameNumber' piped.out)" = 3 ] ||
      fail "reports that do not start a line: $(grep 'ZOD-5' piped.out)"
    [ "$(grep -c '^Hit return key> $' piped.out)" = 3 ] || fail "prompts without their echo"
    [ "$(tail -c 1 piped.out | od -An -c | tr -d ' ')" = '\n' ] || fail "last line not ended"
    ;;
  records_limit)
    # N reports, then an orderly shutdown, in either clock mode, whether the
    # lines come at once or one by one while records go on being made.
    paced() { for _ in 1 2 3 4 5 6; do printf '\n'; sleep 0.2; done; }
    for mode in --fast ""; do
      run limit 0 '\n\n\n\n\n\n' $mode --records 3 --quiet
      [ "$(grep -c 'ZOD-5 numData 34' limit.out)" = 3 ] ||
        fail "${mode:-real time}: $(grep -c 'ZOD-5 numData 34' limit.out) reports, expected 3"
      paced | timeout 60 "$robothost" $mode --records 3 --quiet >paced.out 2>paced.err ||
        fail "${mode:-real time}, paced: $(cat paced.err)"
      [ "$(grep -c 'ZOD-5 numData 34' paced.out)" = 3 ] ||
        fail "${mode:-real time}, paced: $(grep -c 'ZOD-5 numData 34' paced.out) reports, expected 3"
    done
    "$robothost" --help | grep -q -- '--records N *show N reports, then shut down in order' ||
      fail "--help does not say what --records does"
    ;;
  simulated_time)
    # Under --fast the clock moves 32 ms a record and the publisher's timer
    # fires at each record's time: the records are handed to the observer at
    # 32, 64 and 96 ms, as in real time, where they come no earlier.
    notify_times() { grep -E '"name":"(NotifyMessage|ONotifyMessage)"' "$1" |
                     sed 's/^{"t":\([0-9]*\),.*/\1/' | tr '\n' ' '; }
    run fast 0 '\n\n\n' --fast --records 3 --trace fast.jsonl --quiet
    [ "$(notify_times fast.jsonl)" = "32000 64000 96000 " ] ||
      fail "fast run: records handed out at $(notify_times fast.jsonl)"
    run real 0 '\n\n\n' --records 3 --trace real.jsonl --quiet
    k=0
    for t in $(notify_times real.jsonl); do
      k=$((k + 1))
      [ "$t" -ge $((32000 * k)) ] || fail "real time: record $k at $t us"
    done
    [ "$k" = 3 ] || fail "real time: $k records handed out"
    ;;
  run_summary)
    # The summary on standard error: counts from the robot, the times, and
    # why the run ended.
    run fast 0 '\n\n' --fast --records 5
    sed -n 1p fast.err | grep -qx 'robothost: 3 records made, 3 handed to the observer, 0 it never saw' ||
      fail "counts: $(cat fast.err)"
    sed -n 2p fast.err | grep -qE '^robothost: 0\.096 s simulated, [0-9]+\.[0-9]{3} s wall clock, [0-9]+\.[0-9] records/s$' ||
      fail "times: $(cat fast.err)"
    sed -n 3p fast.err | grep -qx 'robothost: the run ended at the end of input' ||
      fail "end: $(cat fast.err)"
    [ "$(wc -l <fast.err)" = 3 ] || fail "more than the summary: $(cat fast.err)"
    # Real time: records made while the observer waits at its prompt are
    # counted as never seen.
    { printf '\n'; sleep 0.5; } | timeout 60 "$robothost" >slow.out 2>slow.err || fail "slow run failed"
    made=$(sed -n 's/^robothost: \([0-9]*\) records made, 2 handed to the observer, \([0-9]*\) it never saw$/\1 \2/p' slow.err)
    [ -n "$made" ] && [ "${made#* }" -ge 8 ] && [ "$(( ${made% *} - ${made#* } ))" = 2 ] ||
      fail "real-time counts: $(cat slow.err)"
    # A signal ends the run in order, and the summary says so.
    mkfifo input
    "$robothost" <input >signal.out 2>signal.err &
    pid=$!
    exec 3>input
    for _ in $(seq 100); do grep -q 'Hit return key>' signal.out && break; sleep 0.05; done
    kill -TERM "$pid"
    wait "$pid"
    got=$?
    exec 3>&-
    [ "$got" = 130 ] || fail "signal: exit status $got"
    tail -n 1 signal.err | grep -qx 'robothost: the run ended on a signal' ||
      fail "signal: $(cat signal.err)"
    ;;
  rate)
    # --rate paces the real-time clock: at 4, simulated time runs four times
    # as fast as the wall clock, records still 32 simulated ms apart.
    run quick 0 '\n\n\n\n\n\n' --rate 4 --records 6
    ratio=$(sed -n 's/^robothost: \([0-9.]*\) s simulated, \([0-9.]*\) s wall clock.*/\1 \2/p' quick.err |
            awk '{ if ($2 > 0) printf "%.1f", $1 / $2 }')
    awk -v r="$ratio" 'BEGIN { exit !(r >= 3.5 && r <= 4.5) }' ||
      fail "simulated/wall $ratio, expected about 4: $(cat quick.err)"
    [ "$(grep -c 'ZOD-5 numData 34' quick.out)" = 6 ] || fail "expected 6 reports"
    run refused 2 '' --rate 2 --fast
    [ "$(cat refused.err)" = "robothost: --rate paces the real-time clock and does not go with --fast" ] ||
      fail "unexpected message: $(cat refused.err)"
    ;;
  small_surprises)
    [ -n "$extra" ] || fail "no image given"
    objects=$(dirname "$extra")
    # An image named without a folder is the file in the current folder.
    (cd "$objects" && printf '\n' | timeout 60 "$robothost" --fast --records 1 --quiet \
       --object "$(basename "$extra")") >plain.out 2>plain.err || fail "plain name: $(cat plain.err)"
    grep -q '^HelloObject 000[0-9a-f]* started$' plain.out || fail "the object did not start"
    # The same image twice, or Dezarazu again: said so, status 2.
    run twice 2 '' --fast --object "$extra" --object "$extra"
    grep -qx "kernel: cannot load $extra: \"HelloObject\" is already loaded" twice.err ||
      fail "twice: $(cat twice.err)"
    run dezarazu 2 '' --fast --object "$objects/Dezarazu.so"
    grep -q '"Dezarazu" is already loaded' dezarazu.err || fail "Dezarazu again: $(cat dezarazu.err)"
    # --seed does not go with --replay: refused in one line.
    run seeded 2 '' --seed 3 --replay "$data/standing_3.csv"
    [ "$(cat seeded.err)" = "robothost: --seed sets the synthetic robot's noise and does not go with --replay FILE" ] ||
      fail "seed: $(cat seeded.err)"
    # An empty file is said to be empty.
    : >empty.csv
    run empty 2 '' --fast --replay empty.csv
    [ "$(cat empty.err)" = "robothost: empty.csv: the file is empty" ] || fail "empty: $(cat empty.err)"
    # A replay that reaches its end says so.
    run ended 0 '\n\n\n\n\n' --fast --replay "$data/standing_3.csv"
    tail -n 1 ended.err | grep -qx "robothost: the run ended at the end of the replay file $data/standing_3.csv" ||
      fail "end of replay: $(cat ended.err)"
    ;;
  make_run)
    # make run builds robothost and its images only, shows nothing of an
    # up-to-date build, and its standard output is the robot's console.
    build=$(cd "$(dirname "$robothost")" && pwd)
    root=$(cd "$src/../.." && pwd)
    flag() { grep -q "^$1:BOOL=ON" "$build/CMakeCache.txt" && echo 1 || echo 0; }
    run direct 0 '\n\n' --fast --records 2 --quiet
    printf '\n\n' | (cd "$root" && env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS timeout 300 \
      make run BUILD="$build" SANITIZE="$(flag VIZEZ_SANITIZE)" WERROR="$(flag VIZEZ_WERROR)" \
      ARGS="--fast --records 2 --quiet") >make.out 2>make.err || fail "make run: $(tail make.err)"
    same direct.out make.out
    [ -s make.err ] && fail "make run wrote to standard error: $(head make.err)"
    grep -q 'Built target robothost' "$build/run-build.log" || fail "robothost was not built"
    grep -qE 'Built target (unit_|host_kernel_test|.*_fuzz)' "$build/run-build.log" &&
      fail "make run built tests: $(grep 'Built target' "$build/run-build.log" | tr '\n' ' ')"
    # In a terminal, Ctrl-C reaches robothost alone: it ends in order and make
    # adds no error line of its own.
    session=mr$$
    tmux -L "$session" new-session -d -c "$root" -x 100 -y 60 \
      "env -u MAKELEVEL -u MAKEFLAGS -u MFLAGS make run BUILD='$build' \
       SANITIZE=$(flag VIZEZ_SANITIZE) WERROR=$(flag VIZEZ_WERROR) 2>'$PWD/ctrlc.err';
       echo \$? >'$PWD/ctrlc.status'; sleep 60"
    for _ in $(seq 300); do
      tmux -L "$session" capture-pane -p | grep -q 'Hit return key>' && break
      sleep 0.1
    done
    tmux -L "$session" send-keys C-c
    for _ in $(seq 300); do [ -s ctrlc.status ] && break; sleep 0.1; done
    tmux -L "$session" kill-server
    [ "$(cat ctrlc.status 2>/dev/null)" = 0 ] || fail "make run after Ctrl-C: status $(cat ctrlc.status)"
    grep -q '^make' ctrlc.err && fail "make added: $(grep '^make' ctrlc.err)"
    grep -q '^robothost: the run ended on a signal' ctrlc.err ||
      fail "robothost did not end in order: $(cat ctrlc.err)"
    ;;
  bad_csv)
    # A broken file is refused before anything runs: one line, status 2.
    { head -n 5 "$data/standing_3.csv"; echo "0,4,PRM:/a2-Sensor:a2,4,1,0,0,0,0"; } >broken.csv
    run broken 2 '' --fast --replay broken.csv
    [ -s broken.out ] && fail "the robot ran: $(head -c 200 broken.out)"
    [ "$(wc -l <broken.err)" = 1 ] || fail "expected one line: $(cat broken.err)"
    grep -q '^robothost: broken.csv:6: ' broken.err || grep -q 'broken.csv:6: ' broken.err ||
      fail "no FILE:LINE in: $(cat broken.err)"
    ;;
  extra_object)
    # An object of one's own, loaded beside Dezarazu, runs its lifecycle.
    [ -n "$extra" ] || fail "no image given"
    run extra 0 '\n' --fast --records 1 --object "$extra" --quiet
    grep -q '^HelloObject 000[0-9a-f]* started$' extra.out || fail "the extra object did not start"
    [ "$(grep -c 'ZOD-5 numData 34' extra.out)" = 1 ] || fail "expected 1 report"
    [ -s extra.err ] && fail "unexpected diagnostics: $(cat extra.err)"
    ;;
  bad_option)
    run option 2 '' --records zero
    [ "$(cat option.err)" = "robothost: --records needs a positive whole number, not 'zero'" ] ||
      fail "unexpected message: $(cat option.err)"
    run help 0 '' --help
    grep -q -- '--legacy-publisher' help.out || fail "--help does not list the options"
    ;;
  serve_messages)
    # A busy port names the way out; a host name is resolved; the run's
    # summary repeats the addresses the first reports scroll away.
    mkfifo hold
    "$robothost" --serve localhost:0 --quiet <hold >first.out 2>first.err &
    first=$!
    exec 3>hold
    for _ in $(seq 200); do grep -q 'dashboard on' first.err && break; sleep 0.05; done
    port=$(sed -n 's|^robothost: live server on ws://127\.0\.0\.1:\([0-9]*\)$|\1|p' first.err)
    [ -n "$port" ] || { kill "$first"; fail "no address: $(cat first.err)"; }
    run busy 2 '' --fast --records 1 --serve "$port"
    exec 3>&-
    wait "$first"
    expected="robothost: --serve $port: cannot listen on 127.0.0.1:$port: Address already in use;"
    expected+=" --serve 0 picks a free port"
    [ "$(cat busy.err)" = "$expected" ] || fail "busy port: $(cat busy.err)"
    run served 0 '\n' --fast --records 1 --serve 0
    [ "$(wc -l <served.err)" = 7 ] || fail "expected 7 lines: $(cat served.err)"
    head -n 2 served.err >named.txt
    tail -n 2 served.err >repeated.txt
    same named.txt repeated.txt
    grep -q '^robothost: dashboard on http://127\.0\.0\.1:[0-9]*/$' named.txt ||
      fail "no dashboard address: $(cat named.txt)"
    ;;
  terminal)
    # The real thing in a real terminal: real time, a typed return key shows a
    # newer record, Ctrl-D shuts the robot down in order.
    command -v tmux >/dev/null || { echo "tmux not installed: skipped"; exit 0; }
    session=e2e$$
    tmux -L "$session" new-session -d -c "$PWD" -x 100 -y 60 \
      "'$robothost' --quiet 2>term.err; echo EXIT=\$? >term.status; echo AFTER; sleep 60"
    waitfor() {
      for _ in $(seq 100); do
        tmux -L "$session" capture-pane -p -S -5000 >screen.txt
        [ "$(grep -c "$1" screen.txt)" -ge "$2" ] && return 0
        sleep 0.1
      done
      tmux -L "$session" kill-server; fail "never saw $2 x '$1'"
    }
    waitfor 'Hit return key>' 1
    sleep 0.5
    tmux -L "$session" send-keys Enter
    waitfor 'Hit return key>' 2
    grep -q 'ZOD-5 numData 34 frameNumber 0$' screen.txt || fail "no first record"
    [ "$(grep -c 'ZOD-5 numData 34 frameNumber' screen.txt)" = 2 ] || fail "expected 2 reports"
    grep 'ZOD-5 numData 34 frameNumber' screen.txt | tail -n 1 | grep -q 'frameNumber 0$' &&
      fail "the second report is not a newer record"
    tmux -L "$session" send-keys C-d
    for _ in $(seq 100); do [ -s term.status ] && break; sleep 0.1; done
    waitfor AFTER 1
    tmux -L "$session" kill-server
    [ "$(cat term.status 2>/dev/null)" = EXIT=0 ] || fail "exit: $(cat term.status 2>/dev/null)"
    # What follows the run starts on a line of its own, not on the prompt's.
    grep -q '^AFTER$' screen.txt || fail "the prompt's line was not ended: $(grep AFTER screen.txt)"
    [ -s term.err ] && fail "unexpected diagnostics: $(cat term.err)"
    ;;
  *)
    fail "no such check"
    ;;
esac
echo "$check: ok"
