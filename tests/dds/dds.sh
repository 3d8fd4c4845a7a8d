#!/usr/bin/env bash
# The sensor stream on DDS between robothost runs, on loopback only.
#
#   dds.sh CHECK ROBOTHOST SOURCE_DIR WORK_DIR TOOLS_DIR [SANITIZED]
#
# Each CHECK runs in a network namespace of its own, loopback only
# (in_netns.sh: skipped without root, failed when CI is set without it).
# Every wait is bounded.
set -u
check=$1 robothost=$2 src=$3 work=$4 tools=$5 sanitized=${6:-0}

[ "${DDS_TEST_NETNS:-0}" = 1 ] || exec bash "$src/in_netns.sh" "dds.$check" bash "$0" "$@"
data=$src/../e2e/data
mkdir -p "$work/$check" && cd "$work/$check" || exit 1
rm -rf ./*
trap 'kill $(jobs -p) 2>/dev/null' EXIT

fail() { echo "$check: $*" >&2; for f in *.err; do [ -s "$f" ] && sed "s/^/  $f: /" "$f" >&2; done; exit 1; }
same() { diff -u "$1" "$2" >&2 || fail "$2 differs from $1"; }
# wait_for PATTERN FILE SECONDS: until a line of FILE has PATTERN.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; ++i)); do
    grep -q -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$1' in $2 after $3 s"
}
# reports FILE: how many reports the object printed.
reports() { cat "$1" 2>/dev/null | grep -c 'ZOD-5 numData'; }
# status PID NAME EXPECTED: the background run's exit status.
status() {
  wait "$1"
  local got=$?
  [ "$got" = "$3" ] || fail "$2: exit status $got, expected $3"
}
# The direct replay that a subscriber's console must equal: three records,
# the end of input at the third prompt.
direct() { printf '\n\n' | timeout 20 "$robothost" --quiet --fast --replay "$data/standing_3.csv" >direct.out; }
# summary FILE TOPIC TAKEN REFUSED: the source's last line, up to its figures.
summary() {
  tail -n 1 "$1" | grep -q "^dds:$2: $3 records taken, $4 samples refused" ||
    fail "$1 does not end in '$3 records taken, $4 samples refused'"
}

case $check in
  same_console)
    # A replay published, taken by a second robothost under the virtual
    # clock, prints the same console text as the replay itself; a plain C
    # subscriber beside it reads the same records as the file has them.
    direct
    printf '\n\n' | timeout 30 "$robothost" --quiet --fast --source dds:walk >sub.out 2>sub.err &
    sub=$!
    timeout 30 "$tools/dds_peer_subscriber" walk 3 25 >peer.csv 2>peer.err &
    peer=$!
    # The first record waits in the publisher's history until both have it;
    # the publisher stays until both are done, so the subscriber never sees
    # it go.
    { wait_for numData sub.out 20; wait_for '^0,' peer.csv 20; printf '\n\n'
      wait_for . subscribed 30; printf '\n'; } |
      timeout 40 "$robothost" --quiet --fast --replay "$data/standing_3.csv" --dds-publish walk \
        >pub.out 2>pub.err &
    pub=$!
    status $sub subscriber 0
    status $peer "peer subscriber" 0
    echo yes >subscribed
    status $pub publisher 0
    same direct.out sub.out
    same "$data/standing_3.csv" peer.csv
    [ -s pub.err ] && fail "publisher's diagnostics: $(cat pub.err)"
    [ "$(wc -l <sub.err)" = 1 ] || fail "subscriber's diagnostics are more than its summary"
    summary sub.err walk 3 0
    ;;
  late_joiner)
    # A subscriber that comes after the records were published gets them
    # from the publisher's history (the last 8).
    direct
    { printf '\n\n'; wait_for . joined 20; } |
      timeout 30 "$robothost" --quiet --fast --replay "$data/standing_3.csv" --dds-publish late \
        >pub.out 2>pub.err &
    pub=$!
    for ((i = 0; i < 200 && $(reports pub.out) < 3; ++i)); do sleep 0.1; done
    [ "$(reports pub.out)" = 3 ] || fail "the publisher did not publish its 3 records"
    printf '\n\n' | timeout 30 "$robothost" --quiet --fast --source dds:late >sub.out 2>sub.err
    [ $? = 0 ] || fail "subscriber: exit status $?"
    echo yes >joined
    status $pub publisher 0
    same direct.out sub.out
    summary sub.err late 3 0
    ;;
  real_time)
    # In real time a subscriber shows the newest record that came, and
    # while nothing new comes its publisher publishes nothing and says
    # nothing. The three records reach this late joiner from the publisher's
    # history in one message, so all three are there when the robot next
    # asks: it takes them at once, shows the newest (frame 8) and hands out
    # no other.
    { printf '\n\n'; wait_for . joined 20; } |
      timeout 30 "$robothost" --quiet --fast --replay "$data/standing_3.csv" --dds-publish rt \
        >pub.out 2>pub.err &
    pub=$!
    for ((i = 0; i < 200 && $(reports pub.out) < 3; ++i)); do sleep 0.1; done
    [ "$(reports pub.out)" = 3 ] || fail "the publisher did not publish its 3 records"
    # Ten record periods at the prompt with nothing new, then the end of
    # input.
    { wait_for numData sub.out 20; sleep 0.32; } |
      timeout 30 "$robothost" --quiet --source dds:rt >sub.out 2>sub.err
    got=$?
    echo yes >joined
    [ $got = 0 ] || fail "subscriber: exit status $got"
    status $pub publisher 0
    shown=$(grep -ao 'frameNumber [0-9]*' sub.out | sed 's/frameNumber //' | tr '\n' ' ')
    [ "$shown" = '8 ' ] || fail "frames shown: '$shown', expected the newest record's alone, '8 '"
    summary sub.err rt 1 0
    [ "$(wc -l <sub.err)" = 1 ] || fail "subscriber's diagnostics are more than its summary"
    ;;
  killed_publisher)
    # The publisher dies; the subscriber says so, keeps waiting, takes the
    # records of the next publisher and ends in order at the end of input.
    sleep 30 | "$robothost" --quiet --dds-publish live >pub1.out 2>pub1.err &
    pub1=$!
    # The console input stays open (descriptor 3) until the test closes it.
    mkfifo input
    timeout 40 "$robothost" --quiet --fast --source dds:live <input >sub.out 2>sub.err &
    sub=$!
    exec 3>input
    wait_for numData sub.out 20
    kill -KILL $pub1
    wait_for 'no publisher any more; waiting for one' sub.err 10
    sleep 30 3>&- | "$robothost" --quiet --dds-publish live --seed 5 >pub2.out 2>pub2.err 3>&- &
    pub2=$!
    wait_for 'a publisher is back' sub.err 10
    printf '\n' >&3
    for ((i = 0; i < 100 && $(reports sub.out) < 2; ++i)); do sleep 0.1; done
    [ "$(reports sub.out)" = 2 ] || fail "no second report after the publisher came back"
    exec 3>&-
    status $sub subscriber 0
    kill -TERM $pub2
    expected='dds:live: no publisher any more; waiting for one
dds:live: a publisher is back'
    [ "$(head -n 2 sub.err)" = "$expected" ] || fail "subscriber's diagnostics: $(cat sub.err)"
    summary sub.err live 2 0
    ;;
  domains)
    # --dds-domain keeps robots apart: a subscriber on another domain gets
    # nothing of a publisher's, one on the same domain gets its records.
    direct
    { printf '\n\n'; wait_for . joined 20; } |
      timeout 30 "$robothost" --quiet --fast --replay "$data/standing_3.csv" --dds-publish d \
        --dds-domain 7 >pub.out 2>pub.err &
    pub=$!
    for ((i = 0; i < 200 && $(reports pub.out) < 3; ++i)); do sleep 0.1; done
    "$robothost" --quiet --fast --source dds:d </dev/null >other.out 2>other.err &
    other=$!
    printf '\n\n' | timeout 30 "$robothost" --quiet --fast --source dds:d --dds-domain 7 \
      >sub.out 2>sub.err || fail "subscriber: exit status $?"
    sleep 0.5
    kill -INT $other
    status $other "subscriber on domain 0" 130
    echo yes >joined
    status $pub publisher 0
    same direct.out sub.out
    echo 'dds:d: 0 records taken, 0 samples refused' >expected.err
    same expected.err other.err
    ;;
  records_limit)
    # --records ends a subscribed run in order without waiting for a sample
    # beyond the limit: the publisher here never has a third record.
    yes '' | head -n 5 | timeout 20 "$robothost" --quiet --fast --replay "$data/standing_3.csv" \
      --records 2 >direct.out
    { printf '\n'; wait_for . joined 20; } |
      timeout 30 "$robothost" --quiet --fast --replay "$data/standing_3.csv" --dds-publish lim \
        >pub.out 2>pub.err &
    pub=$!
    yes '' | head -n 5 | timeout 20 "$robothost" --quiet --fast --source dds:lim --records 2 \
      >sub.out 2>sub.err || fail "subscriber: exit status $?"
    echo yes >joined
    status $pub publisher 0
    same direct.out sub.out
    summary sub.err lim 2 0
    ;;
  interrupted)
    # With no publisher the run waits for its first record; a signal ends
    # the wait and the run in order.
    "$robothost" --quiet --fast --source dds:none </dev/null >sub.out 2>sub.err &
    sub=$!
    sleep 1
    kill -INT $sub
    for ((i = 0; i < 100 && $(jobs -r | wc -l) > 0; ++i)); do sleep 0.1; done
    [ "$(jobs -r | wc -l)" = 0 ] || { kill -KILL $sub; fail "still running 10 s after SIGINT"; }
    status $sub subscriber 130
    echo 'dds:none: 0 records taken, 0 samples refused' >expected.err
    same expected.err sub.err
    [ -s sub.out ] && fail "console output without a record"
    ;;
  malformed)
    # Broken samples are refused with what is wrong, counted, and the run
    # goes on with the next good one; the locators a topic may bring are
    # bounded, for each publisher and for the topic. The bad publisher sends
    # in groups of at most 8 and goes on when the subscriber has taken a
    # group.
    printf '\n%.0s' {1..17} | timeout 40 "$robothost" --quiet --fast --source dds:bad >sub.out 2>sub.err &
    sub=$!
    { wait_for 'sample 8:' sub.err 20; echo
      for ((i = 0; i < 200 && $(reports sub.out) < 9; ++i)); do sleep 0.1; done; echo
      wait_for 'sample 24:' sub.err 20; echo; } |
      timeout 40 "$tools/dds_bad_publisher" bad 2>pub.err || fail "bad publisher: exit status $?"
    status $sub subscriber 0
    cat >expected.err <<'END'
dds:bad: sample 2: record 2 has more than 256 locators
dds:bad: sample 3: locator longer than 127 characters
dds:bad: sample 4: empty locator
dds:bad: sample 5: locator with a character other than printable ASCII without blanks and commas
dds:bad: sample 6: second row for frame 0 of PRM:/a1-Sensor:a1 in record 6
dds:bad: sample 7: record 0 after record 1: record numbers must increase
dds:bad: sample 8: record 7 has no locators
dds:bad: sample 24: record 23 brings its publisher to more than 256 new locators
dds:bad: sample 26: record 25 brings the topic to more than 4096 locators
END
    head -n 9 sub.err >got.err
    same expected.err got.err
    summary sub.err bad 18 9
    [ "$(reports sub.out)" = 18 ] || fail "expected the reports of 18 good records"
    ;;
  no_wrap)
    # A publisher that sent the largest record number goes; the next one's
    # records cannot be raised above it and are refused, never wrapped to 0:
    # the robot's numbers never go back, and the recording replays. In real
    # time the robot waits for a good record at its prompt; a signal ends it.
    mkfifo input
    "$robothost" --quiet --source dds:wrap --record got.csv <input >sub.out 2>sub.err &
    sub=$!
    exec 3>input
    { wait_for numData sub.out 20; echo; } |
      timeout 40 "$tools/dds_bad_publisher" wrap wrap 2>pub.err &
    pub=$!
    wait_for numData sub.out 20
    echo >&3
    wait_for 'sample 3:' sub.err 20
    kill -INT $sub
    status $sub subscriber 130
    exec 3>&-
    status $pub "bad publisher" 0
    cat >expected.err <<'END'
dds:wrap: sample 2: record 1 after record 18446744073709551615: no record number is left
dds:wrap: sample 3: record 2 after record 18446744073709551615: no record number is left
END
    grep ': sample ' sub.err >got.err
    same expected.err got.err
    summary sub.err wrap 1 2
    cut -d, -f1 got.csv | sort -u | grep -v record >numbers
    echo 18446744073709551615 >expected.numbers
    same expected.numbers numbers
    timeout 20 "$robothost" --quiet --fast --replay got.csv </dev/null >replay.out 2>replay.err ||
      fail "got.csv does not replay: $(cat replay.err)"
    ;;
  greedy)
    # A publisher that would fill the topic's locators is held to its share,
    # so the next publisher's records, with locators of their own, are all
    # taken: of the 216 sent, the greedy one's first and the good one's 200
    # are taken, the greedy one's 15 others refused.
    yes '' | head -n 200 | timeout 40 "$robothost" --quiet --fast --source dds:greedy \
      >sub.out 2>sub.err &
    sub=$!
    timeout 40 "$tools/dds_bad_publisher" greedy greedy </dev/null 2>pub.err ||
      fail "bad publisher: exit status $?"
    status $sub subscriber 0
    for n in $(seq 2 16); do
      echo "dds:greedy: sample $n: record $n brings its publisher to more than 256 new locators"
    done >expected.err
    grep ': sample ' sub.err >got.err
    same expected.err got.err
    summary sub.err greedy 201 15
    [ "$(reports sub.out)" = 201 ] || fail "expected the reports of 201 records, not $(reports sub.out)"
    ;;
  huge)
    # A peer's samples are bounded before robothost takes them apart: five
    # records of 64 MB each (8 locators of 8 MiB; unbounded, robothost held
    # 208 MB) are refused and counted, robothost's memory stays where a run
    # of small records has it (some 10 MB; 256 waiting samples at the bound
    # would add 16 MiB), under 1 GB of address space, and the next
    # publisher's records are all taken. (The sanitizers' shadow memory
    # needs more address space: there the peak resident memory alone is
    # bounded, above the 55 MB they take for small records.)
    limit=() most=40
    if [ "$sanitized" = 1 ]; then most=100; else limit=(prlimit --as=1000000000 --); fi
    mkfifo input
    "${limit[@]}" "$robothost" --quiet --fast --source dds:huge <input >sub.out 2>sub.err &
    sub=$!
    exec 3>input
    timeout 60 "$tools/dds_bad_publisher" huge huge 5 8388608 2>pub.err 3>&- &
    pub=$!
    printf '\n\n' >&3
    for ((i = 0; i < 600 && $(reports sub.out) < 3; ++i)); do sleep 0.1; done
    [ "$(reports sub.out)" = 3 ] || fail "the good publisher's 3 records were not all taken"
    peak=$(awk '/^VmHWM:/ { print int($2 / 1024) }' /proc/$sub/status)
    [ "$peak" -lt $most ] || fail "robothost's peak resident memory: $peak MB, not under $most MB"
    exec 3>&-
    status $sub subscriber 0
    status $pub "bad publisher" 0
    summary sub.err huge 3 5
    for n in 1 2 3 4 5; do echo "dds:huge: sample $n: larger than 65536 bytes"; done >expected.err
    grep ': sample ' sub.err >got.err
    same expected.err got.err
    ;;
  frame_numbers)
    # The topic carries one frame number a record: a recording whose
    # locators were sampled in different frames is sent with the first
    # entry's, and the publisher says so and ends with an output failure.
    awk -F, -v OFS=, '$1 == 1 && $3 == "PRM:/a2-Sensor:a2" { $2 += 100 } { print }' \
      "$data/standing_3.csv" >shifted.csv
    cmp -s shifted.csv "$data/standing_3.csv" && fail "shifted.csv shifts nothing"
    timeout 30 "$tools/dds_peer_subscriber" frames 3 25 >peer.csv 2>peer.err &
    peer=$!
    { wait_for '^0,' peer.csv 20; printf '\n\n\n'; } |
      timeout 30 "$robothost" --quiet --fast --replay shifted.csv --dds-publish frames >pub.out 2>pub.err &
    pub=$!
    status $pub publisher 5
    status $peer "peer subscriber" 0
    same "$data/standing_3.csv" peer.csv
    echo "robothost: --dds-publish dds: frames: records sent with every entry at the first entry's frame number: 1" >expected.err
    same expected.err pub.err
    ;;
  *)
    fail "unknown check"
    ;;
esac
exit 0
