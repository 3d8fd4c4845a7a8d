#!/usr/bin/env bash
# Runs a command in a network namespace of its own (unshare -n, as root) with
# only lo up, and Cyclone DDS configured for 127.0.0.1 alone, without
# multicast (loopback.xml): no packet leaves the machine.
#
#   in_netns.sh NAME COMMAND [ARG]...
#
# Without root the command is skipped (exit 77), or fails when CI is set: CI
# runs as root, and must not pass on a smaller suite.
set -u
name=$1
shift
if [ "${DDS_TEST_NETNS:-0}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    if [ -n "${CI:-}" ]; then
      echo "$name: failed: a network namespace of its own (unshare -n) needs root, and CI is set"
      exit 1
    fi
    echo "$name: skipped: a network namespace of its own (unshare -n) needs root"
    exit 77
  fi
  DDS_TEST_NETNS=1 exec unshare -n bash "$0" "$name" "$@"
fi
ip link set lo up || exit 1
export CYCLONEDDS_URI=file://$(cd "$(dirname "$0")" && pwd)/loopback.xml
exec "$@"
