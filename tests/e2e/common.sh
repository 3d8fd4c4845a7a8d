# Sourced by the end-to-end scripts once they have set robothost, work and
# check: each check runs in a clean folder of its own below the work folder,
# and these helpers run robothost there.
mkdir -p "$work/$check" && cd "$work/$check" || exit 1
rm -rf ./*

fail() { echo "$check: $*" >&2; exit 1; }

# run NAME STATUS INPUT ARGS...: one run; its output in NAME.out / NAME.err.
run() {
  local name=$1 status=$2 input=$3
  shift 3
  printf "$input" | timeout 60 "$robothost" "$@" >"$name.out" 2>"$name.err"
  local got=$?
  if [ "$got" -ne "$status" ]; then
    sed 's/^/  stderr: /' "$name.err" >&2
    fail "$name: exit status $got, expected $status"
  fi
}
