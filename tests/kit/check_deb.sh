#!/usr/bin/env bash
# The Debian package: its control fields, its files, and lintian without
# errors (the warnings it gives are listed in the README).
#
#   check_deb.sh PACKAGE_DIR SOURCE_DIR   (make deb's build/package)
set -u
source=$2
version=$(sed -n 's/^#define VIZEZ_KIT_VERSION "\(.*\)"$/\1/p' "$source/wire/kit_version.h")
deb=$1/dezarazu_${version}_$(dpkg --print-architecture).deb
fail() { echo "deb: $*" >&2; exit 1; }
[ -f "$deb" ] || fail "no $deb"
info=$(dpkg-deb -I "$deb") || fail "dpkg-deb -I failed"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = dezarazu ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
# dpkg-shlibdeps found what the binaries link: the C and C++ libraries and
# the recorder's compressors among them.
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for lib in libc6 libstdc++6 libzstd1 liblz4-1 libddsc0debian; do
  grep -qxF -- "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done
files=$(dpkg-deb -c "$deb" | awk '{print $NF}') || fail "dpkg-deb -c failed"
for f in ./usr/bin/robothost ./usr/lib/dezarazu/objects/Dezarazu.so \
         ./usr/lib/dezarazu/objects/SensorPublisher.so ./usr/include/vizez/runtime/object_image.h \
         ./usr/include/vizez/testkit/fake_kernel.h ./usr/share/vizez/fake_kernel_gate.cc \
         ./usr/lib/cmake/VizezObject/VizezObjectConfig.cmake \
         ./usr/lib/cmake/VizezObject/VizezObjectConfigVersion.cmake \
         ./usr/lib/libvizez_objectcomm.a ./usr/lib/libvizez_fake_kernel.a \
         ./usr/share/doc/dezarazu/copyright ./usr/share/doc/dezarazu/changelog.gz \
         ./usr/share/man/man1/robothost.1.gz ./usr/share/bash-completion/completions/robothost; do
  grep -qx -- "$f" <<<"$files" || fail "not in the package: $f"
done
# Nothing of the build or the tests: only what install puts in the prefix.
grep -Ev '^\./usr/' <<<"$files" | grep -v '^\./$' && fail "files outside /usr"
grep -E 'testobj_|Awkward|/tests/' <<<"$files" && fail "test files in the package"
report=$(mktemp) || exit 1
trap 'rm -f "$report"' EXIT
lintian --fail-on error --tag-display-limit 0 "$deb" >"$report" 2>&1
status=$?
cat "$report"
[ "$status" -eq 0 ] || fail "lintian found errors"
echo "deb: ok ($(grep -c '^[EW]:' "$report") lintian tags, none an error)"
