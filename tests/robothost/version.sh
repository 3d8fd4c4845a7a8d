#!/usr/bin/env bash
# robothost --version: the project's version and the commit the tree is at,
# one line on standard output, nothing on standard error, status 0.
#
#   version.sh ROBOTHOST VERSION SOURCE_DIR
set -u
robothost=$1 version=$2 source=$3
out=$("$robothost" --version 2>version.err)
status=$?
fail() { echo "version: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
[ -s version.err ] && fail "unexpected diagnostics: $(cat version.err)"
commit=$(git -C "$source" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
case $out in
  "robothost $version (commit $commit)" | "robothost $version (commit $commit-dirty)") ;;
  *) fail "expected 'robothost $version (commit $commit[-dirty])', got '$out'" ;;
esac
echo "version: ok"
