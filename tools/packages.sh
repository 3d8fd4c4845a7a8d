#!/usr/bin/env bash
# The Debian packages of tools/debian-packages, by feature.
#
#   packages.sh missing FEATURE...  the packages of those features not installed
#   packages.sh ensure FEATURE...   installs them with apt-get when run as root
#                                   and the archive answers; otherwise prints
#                                   the one apt-get line that would, and fails;
#                                   for "test", Node.js 20 as well (below)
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

# The browser test drives Chromium with Playwright, which needs Node.js 20 or
# newer; Debian 12's is 18. Where the machine's is older, the tests get
# Node.js 20 from the npm registry's own package of it (pinned), installed
# for the machine as apt-get installs the rest.
kNode20=node@20.20.2
node_major() { node --version 2>/dev/null | sed -n 's/^v\([0-9]*\)\..*/\1/p'; }
node_ok() { local major; major=$(node_major); [ -n "$major" ] && [ "$major" -ge 20 ]; }
ensure_node20() {
  node_ok && return 0
  if [ "$(id -u)" = 0 ] && command -v npm >/dev/null; then
    echo "installing $kNode20 (the browser test needs Node.js 20; this one is $(node --version))" >&2
    npm install -g --no-audit --no-fund --loglevel=error "$kNode20" >/dev/null 2>&1
    hash -r
    node_ok && return 0
  fi
  echo "the browser test needs Node.js 20 or newer; install it with:" >&2
  echo "  npm install -g $kNode20" >&2
  return 1
}

case ${1:-} in
  missing)
    shift
    missing "$@"
    ;;
  ensure)
    shift
    mapfile -t need < <(missing "$@")
    wants_test=0
    for feature in "$@"; do [ "$feature" = test ] && wants_test=1; done
    if [ ${#need[@]} -eq 0 ]; then
      [ $wants_test = 0 ] || ensure_node20 || exit 1
      exit 0
    fi
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
      echo "installing ${need[*]}" >&2
      export DEBIAN_FRONTEND=noninteractive
      if apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "${need[@]}" >/dev/null 2>&1
      then
        mapfile -t need < <(missing "$@")
        if [ ${#need[@]} -eq 0 ]; then
          [ $wants_test = 0 ] || ensure_node20 || exit 1
          exit 0
        fi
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
