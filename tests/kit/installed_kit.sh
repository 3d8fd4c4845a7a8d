#!/usr/bin/env bash
# The object kit as an author outside this tree gets it: installed into a
# prefix of its own, the example object copied out of the tree and built
# from that prefix alone, its unit test and its golden run under ctest with
# the installed robothost, which also refuses a file that is no image.
#
#   installed_kit.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION [CXX_FLAGS]
set -u
build=$1 source=$2 work=$3 version=$4 flags=${5:-}
fail() { echo "installed kit: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work" || exit 1
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "install failed: $(tail -20 "$work/install.log")"
robothost=$prefix/bin/robothost
[ -x "$robothost" ] || fail "no $robothost"
for f in lib/dezarazu/objects/Dezarazu.so lib/dezarazu/objects/SensorPublisher.so \
         include/vizez/runtime/object_image.h include/vizez/testkit/fake_kernel.h \
         include/vizez/wire/kernel_gate.h share/vizez/fake_kernel_gate.cc; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
out=$("$robothost" --version) || fail "--version failed"
case $out in "robothost $version (commit "*")") ;; *) fail "--version says '$out'" ;; esac

# The example, away from the tree: only the prefix can supply the kit.
cp -r "$source/examples/hello_object" "$work/hello_object" || exit 1
example=$work/hello_object
cmake -S "$example" -B "$example/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
  >"$work/configure.log" 2>&1 || fail "configure failed: $(tail -20 "$work/configure.log")"
# The work folder may lie inside the tree (in its build folder): apart from
# it, no path of the tree may appear in any compile command.
named=$(sed "s#$work##g" "$example/build/compile_commands.json" | grep -m1 -F -- "$source")
[ -n "$named" ] && fail "the example's build names the source tree: $named"
cmake --build "$example/build" -j 4 >"$work/build.log" 2>&1 ||
  fail "build failed: $(tail -30 "$work/build.log")"
ctest --test-dir "$example/build" --output-on-failure >"$work/ctest.log" 2>&1 ||
  fail "the example's tests failed: $(tail -40 "$work/ctest.log")"
grep -q "100% tests passed, 0 tests failed out of [1-9]" "$work/ctest.log" ||
  fail "the example ran no tests: $(tail -5 "$work/ctest.log")"

# A file that is no image: one line naming it, status 2, nothing run.
printf 'text\n' >"$work/text.so"
printf '\n' | "$robothost" --fast --records 1 --quiet --object "$work/text.so" \
  >"$work/refused.out" 2>"$work/refused.err"
status=$?
[ "$status" -eq 2 ] || fail "a text file as an image: exit status $status"
[ "$(cat "$work/refused.err")" = "robothost: --object $work/text.so: not an object image: not an ELF file" ] ||
  fail "a text file as an image: $(cat "$work/refused.err")"
[ -s "$work/refused.out" ] && fail "a refused run printed: $(head -3 "$work/refused.out")"
echo "installed kit: ok"
