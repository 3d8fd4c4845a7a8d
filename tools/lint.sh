#!/usr/bin/env bash
# The code checks CI runs besides the tests:
#   - clang-format: every C and C++ file of the repository is formatted;
#   - clang-tidy (.clang-tidy) on the C++ sources changed since BASE, or on
#     every one of them when BASE is "all" (as CI runs it);
#   - the host's code includes nothing of the object's side but wire/;
#   - prettier (.prettierrc.json) and ESLint (tools/js-lint) on every
#     JavaScript file, from the npm packages pinned in
#     tools/js-lint/package-lock.json, which it installs into BUILD_DIR.
#
#   tools/lint.sh BUILD_DIR [BASE]    (BASE: a commit or "all", default HEAD~20)
# BUILD_DIR must hold compile_commands.json (every build writes it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
base=${2:-HEAD~20}
format=$(command -v clang-format-14 || command -v clang-format)
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
status=0

unformatted=$(git ls-files '*.cc' '*.h' '*.c' | xargs "$format" --dry-run 2>&1 |
              sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: .*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "Not formatted (clang-format -i FILE):"
  printf '  %s\n' $unformatted
  status=1
fi

# The host and the objects meet at the gate and the wire records alone; a
# host file that includes an object library's header depends on its layout.
leaks=$(git ls-files 'host/*.cc' 'host/*.h' 'host/*.c' |
        xargs grep -n '^#include "\(platform\|proxies\|runtime\|objectcomm\|app\|publisher\)/' || true)
if [ -n "$leaks" ]; then
  echo "Host code includes the object's side (use or add a wire/ header):"
  echo "$leaks" | sed 's/^/  /'
  status=1
fi

# npm ci again whenever the pinned packages change. ESLint's configuration
# imports packages, so it runs from its copy beside them.
js=$build/js-lint
installed=$js/node_modules/.package-lock.json
if [ ! -e "$installed" ] || [ tools/js-lint/package.json -nt "$installed" ] ||
   [ tools/js-lint/package-lock.json -nt "$installed" ]; then
  mkdir -p "$js"
  cp tools/js-lint/package.json tools/js-lint/package-lock.json "$js"
  (cd "$js" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi
cp tools/js-lint/eslint.config.mjs "$js"
scripts=$(git ls-files '*.js' '*.mjs')
if ! "$js/node_modules/.bin/prettier" --check --log-level=warn $scripts; then
  echo "Not formatted (prettier --write FILE, from $js/node_modules/.bin)"
  status=1
fi
"$js/node_modules/.bin/eslint" --config "$js/eslint.config.mjs" $scripts || status=1

if [ "$base" = all ]; then
  sources=$(git ls-files '*.cc')
  since="in the tree"
else
  git rev-parse --verify -q "$base^{commit}" >/dev/null || base=$(git rev-list --max-parents=0 HEAD | tail -n 1)
  sources=$(git diff --name-only --diff-filter=d "$base" -- '*.cc')
  since="changed since $base"
fi
changed=$(echo "$sources" |
          while read -r f; do [ -n "$f" ] && grep -q "\"file\": \".*/$f\"" "$build/compile_commands.json" && echo "$f"; done || true)
if [ -n "$changed" ]; then
  echo "clang-tidy on $(echo "$changed" | wc -l) files $since"
  if ! printf '%s\n' $changed | xargs -P "$(nproc)" -n 4 "$tidy" -p "$build" --quiet \
       --extra-arg=-Wno-error --extra-arg=-Wno-unknown-warning-option \
       --extra-arg=-Wno-ignored-optimization-argument 2>/dev/null; then
    status=1
  fi
fi
exit $status
