#!/usr/bin/env bash
# The Debian packages of tools/debian-packages, by feature.
#
#   packages.sh missing FEATURE...  the packages of those features not installed
#   packages.sh ensure FEATURE...   installs them with apt-get when run as root
#                                   and the archive answers; otherwise prints
#                                   the one apt-get line that would, and fails
set -uo pipefail
list="$(dirname "$0")/debian-packages"

missing() {
  local package feature command wanted
  while read -r package feature command; do
    [[ -z $package || $package == \#* ]] && continue
    for wanted in "$@"; do
      [[ $feature == "$wanted" ]] || continue
      if [[ -n ${command:-} ]] && command -v "$command" >/dev/null 2>&1; then continue; fi
      dpkg -s "$package" >/dev/null 2>&1 || echo "$package"
    done
  done <"$list"
}

case ${1:-} in
  missing)
    shift
    missing "$@"
    ;;
  ensure)
    shift
    mapfile -t need < <(missing "$@")
    [ ${#need[@]} -eq 0 ] && exit 0
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
      echo "installing ${need[*]}" >&2
      export DEBIAN_FRONTEND=noninteractive
      if apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "${need[@]}" >/dev/null 2>&1
      then
        mapfile -t need < <(missing "$@")
        [ ${#need[@]} -eq 0 ] && exit 0
      fi
    fi
    echo "missing Debian packages; install them with:" >&2
    echo "  apt-get install -y ${need[*]}" >&2
    exit 1
    ;;
  *)
    echo "usage: packages.sh missing|ensure FEATURE..." >&2
    exit 2
    ;;
esac
