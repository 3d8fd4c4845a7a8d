# Sourced by the *_instructions.sh benchmarks: a table of the instructions
# per record of each thread of runs that callgrind counted with
# --separate-threads=yes into files OUT/NAME-01, OUT/NAME-02, ...
# (thread 1 is the kernel thread).

# callgrind_total FILE: the instructions the file counted.
callgrind_total() { sed -n 's/^totals: //p' "$1"; }

# callgrind_table OUT RECORDS BASE NAME...: a row per name with its kernel
# thread's instructions per record, what they add to BASE's, and the other
# threads' instructions per record.
callgrind_table() {
  local out=$1 records=$2 base name kernel others f
  base=$(callgrind_total "$out/$3-01")
  shift 3
  printf '%-26s %14s %9s %s\n' run "kernel thread" added "other threads (instructions per record)"
  for name in "$@"; do
    kernel=$(callgrind_total "$out/$name-01")
    others=""
    for f in "$out/$name"-[0-9][0-9]; do
      [ "$f" = "$out/$name-01" ] && continue
      others+=" $(($(callgrind_total "$f") / records))"
    done
    printf '%-26s %14d %+8.1f%% %s\n' "$name" $((kernel / records)) \
      "$(echo "100 * ($kernel - $base) / $base" | bc -l)" "$others"
  done
}
