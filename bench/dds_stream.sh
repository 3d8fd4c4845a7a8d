#!/usr/bin/env bash
# A record from one robothost's --dds-publish to a second robothost that
# takes it with --source dds:TOPIC, on loopback in a network namespace of its
# own (run as root; tests/dds/loopback.xml configures Cyclone DDS).
#
#   bench/dds_stream.sh [BUILD]      (default: build)
#
# 1. Latency at the robot's pace: the publisher in real time (31.25 records/s,
#    the synthetic robot), the subscriber under the virtual clock, so it
#    waits for every sample. The time is from the publisher's tap (the
#    sample's source timestamp, taken on the kernel thread) to the moment the
#    subscriber's virtual robot hands the record to its publisher: the
#    subscriber's summary line gives the median and 99th percentile.
# 2. Sustained rate: both under the virtual clock, the publisher replaying a
#    file in a loop as fast as its object takes records; the subscriber's
#    summary gives the rate at which it took records, against the real-time
#    31.25 records/s, and whether it missed any. The publisher's own rate
#    without --dds-publish is measured in the same run.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
robothost=$(cd "$here/$build" && pwd)/robothost
if [ "${DDS_BENCH_NETNS:-0}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "dds_stream.sh: needs root for unshare -n" >&2; exit 2; }
  DDS_BENCH_NETNS=1 exec unshare -n bash "$0" "$@"
fi
ip link set lo up || exit 1
export CYCLONEDDS_URI=file://$here/tests/dds/loopback.xml
csv=$here/tests/e2e/data/standing_3.csv
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
cd "$work" || exit 1

latency_records=${LATENCY_RECORDS:-500}
rate_records=${RATE_RECORDS:-20000}

echo "1. latency: $latency_records records at the real-time pace"
sleep 60 | "$robothost" --dds-publish lat >/dev/null 2>pub.err &
yes '' | timeout 60 "$robothost" --fast --source dds:lat --records "$latency_records" \
  >/dev/null 2>sub.err
kill %1 2>/dev/null
tail -n 1 sub.err

echo "2. rate: $rate_records records as fast as both robots go"
start=$(date +%s%N)
yes '' | "$robothost" --fast --replay "$csv" --loop --records "$rate_records" >/dev/null
alone=$(( $(date +%s%N) - start ))
# The subscriber's reports carry the frame numbers, which the looped file
# keeps increasing by 4 a record: records the subscriber missed (it fell more
# than the history of 8 behind) show as gaps.
yes '' | timeout 120 "$robothost" --fast --source dds:rate --records "$rate_records" 2>rate.err |
  grep -ao 'frameNumber [0-9]*' |
  awk 'NR == 1 { first = $2 } { last = $2; n++ }
       END { printf "%d reports, frames %d to %d: %d records missed\n", n, first, last,
                    (last - first) / 4 + 1 - n }' >frames.txt &
sub=$!
sleep 1
# The publisher loops until the subscriber has its records.
yes '' | "$robothost" --fast --replay "$csv" --loop --dds-publish rate >/dev/null 2>pubrate.err &
pub=$!
wait $sub
kill -INT $pub 2>/dev/null
wait $pub 2>/dev/null
tail -n 1 rate.err
cat frames.txt
[ -s pubrate.err ] && sed 's/^/publisher: /' pubrate.err
awk -v n="$rate_records" -v a="$alone" 'BEGIN { a /= 1e9
  printf "publisher alone, without DDS: %d records in %.2f s, %.0f records/s (%.0fx real time)\n",
         n, a, n / a, n / a / 31.25 }'
echo "the subscriber's rate against real time (31.25 records/s):"
sed -n 's/.*; \([0-9]*\) records\/s$/\1/p' rate.err |
  awk '{ printf "  %d records/s = %.0fx real time\n", $1, $1 / 31.25 }'
