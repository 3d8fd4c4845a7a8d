#!/usr/bin/env bash
# robothost's manual page and bash completion, as made from its option table:
# the completion offers what the program takes, the page renders cleanly,
# and the README shows the options as --help does.
# docs.sh ROBOTHOST MANPAGE COMPLETION WORK README
set -uo pipefail
robothost=$1 manpage=$2 completion=$3 work=$4 readme=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work/images/sub" && cd "$work" || exit 1
touch walk.csv images/a.so images/b.txt

# The option names --help lists, in its order.
"$robothost" --help | grep -oE '^  (-h, )?--[a-z-]+' | sed 's/^  //; s/^-h, //' >help.names
[ -s help.names ] || fail "--help lists no option"

# The README's block of options is --help's, line for line.
"$robothost" --help | sed -n '/^  --fast/,/^  --version/p' >help.options
awk '/^## Options$/ { section = 1 } section && /^```$/ { if (block) exit; block = 1; next }
     block' "$readme" | sed -n '/^  --fast/,/^  --version/p' >readme.options
diff -u help.options readme.options >readme.diff ||
  fail "README's Options block differs from --help (regenerate it): $(head -20 readme.diff)"

# shellcheck source=/dev/null
source "$completion" || fail "the completion does not load"
complete -p robothost | grep -q -- '-F _robothost' || fail "not registered: $(complete -p robothost)"

# complete WORD... : COMPREPLY, sorted, one a line, for the last word.
complete_words() {
  COMP_WORDS=(robothost "$@")
  COMP_CWORD=$#
  _robothost
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}
check() {
  local expected=$1
  shift
  local got
  got=$(complete_words "$@" | tr '\n' ' ')
  [ "$got" = "$expected" ] || fail "robothost $*<TAB>: expected '$expected', got '$got'"
}
check "--record --records " --rec
check "--mcap-compression " --mcap
check "lz4 none zstd " --mcap-compression ''
check "zstd " --mcap-compression z
check "lz4 " --mcap-compression = l
check "lz4 none zstd " --mcap-compression =
check "walk.csv " --replay w
check "walk.csv " --record = w
check "images " --fs-root im
check "images/a.so images/sub " --object images/
check "" --records ''
check "" --serve ''
check "--fast " --replay walk.csv --fa
# Every option --help lists, and nothing else, is offered for "-".
complete_words - | grep -- '^--' >offered.names
sort help.names | diff - offered.names >names.diff || fail "offered names differ: $(cat names.diff)"

# The page renders without a warning and lists every option and status.
command -v groff >/dev/null || fail "groff is not installed"
groff -man -Tutf8 -ww -rLL=300n -P-cbou "$manpage" >page.txt 2>page.err || fail "groff: $(cat page.err)"
[ -s page.err ] && fail "groff warns: $(cat page.err)"
while read -r name; do
  grep -qE -- "^ +(-[a-z], )?${name}( |$)" page.txt || fail "the page lacks $name"
done <help.names
grep -q '^ *-h, --help$' page.txt || fail "the page lacks -h"
grep -q 'in S seconds of wall time' page.txt || fail "the page breaks the no-break space"
for status in 0 2 3 4 5 6 130; do
  grep -q "^ *$status\b" page.txt || fail "the page lacks exit status $status"
done
echo "ok"
