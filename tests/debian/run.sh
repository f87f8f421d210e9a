#!/usr/bin/env bash
# Builds the Debian packages from a copy of this tree (dpkg-buildpackage
# -us -uc -b), lists each package's files, and checks them: no lintian
# error, the packages' version the library's, the -dev package unpacked
# into a scratch root (dpkg -x, with the shared library's package) holding
# what a C program needs, and the C consumer built against it through
# pkg-config printing expected.txt. One line per check; the first failure
# ends the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
consumers=$root/tests/consumers
source "$root/tests/support/checks.sh" debian

archive_sources "$scratch/sources.tar.gz"
mkdir "$scratch/source"
tar -C "$scratch/source" -xzf "$scratch/sources.tar.gz"
(cd "$scratch/source" && quietly dpkg-buildpackage -us -uc -b)
ok "dpkg-buildpackage -us -uc -b"

version=$(cd "$scratch/source" && dpkg-parsechangelog -S Version)
library_version=$(sed -n 's/^set(INITFILE_VERSION \(.*\))$/\1/p' "$root/CMakeLists.txt")
[[ $version == "$library_version" ]] || fail "debian/changelog says $version, CMakeLists.txt's INITFILE_VERSION $library_version"
arch=$(dpkg --print-architecture)
for package in libinitfile1 libinitfile-dev initfile; do
  deb=$scratch/${package}_${version}_$arch.deb
  [[ -f $deb ]] || fail "no $package package" "$(ls "$scratch")"
  echo "$package:"
  dpkg-deb -c "$deb" | awk '$6 !~ /\/$/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print "  " $0 }'
done
ok "three packages of version $version, the library's"

# Errors fail the run; warnings are shown.
lintian --fail-on error "$scratch"/initfile_"${version}"_"$arch".changes >"$log" 2>&1 ||
  fail "lintian found errors" "$(cat "$log")"
sed 's/^/  /' "$log"
ok "lintian: no errors"

dpkg -x "$scratch/libinitfile-dev_${version}_$arch.deb" "$scratch/root"
dpkg -x "$scratch/libinitfile1_${version}_$arch.deb" "$scratch/root"
dpkg -x "$scratch/initfile_${version}_$arch.deb" "$scratch/root"
libdir=$(dirname "$(find "$scratch/root" -name initfile.pc)")/..
libdir=$(cd "$libdir" && pwd)
for file in "$scratch/root/usr/include/initfile/initfile.h" "$scratch/root/usr/include/initfile/initfile.hpp" \
  "$libdir/libinitfile.a" "$libdir/libinitfile.so" "$libdir/cmake/initfile/initfileConfig.cmake"; do
  [[ -e $file ]] || fail "no ${file#"$scratch/root"} in the unpacked packages"
done
shipped=$("$scratch/root/usr/bin/initfile" --version)
[[ $shipped == "initfile $version" ]] || fail "the packaged command says $shipped"
ok "the -dev package holds the headers, both libraries and the CMake package; initfile --version says $version"

flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs initfile) || fail "pkg-config initfile"
# shellcheck disable=SC2086 # the flags are words
quietly gcc -std=c99 -pedantic-errors -Wall -Wextra -Werror "$consumers/c/consumer.c" -o "$scratch/consumer" $flags
LD_LIBRARY_PATH=$libdir "$scratch/consumer" "$consumers/kiv.ini" >"$scratch/out" 2>&1 ||
  fail "C consumer on the packages: exit status $?" "$(cat "$scratch/out")"
diff -u "$consumers/expected.txt" "$scratch/out" >"$log" || fail "C consumer on the packages: output differs" "$(cat "$log")"
libraries=$(LD_LIBRARY_PATH=$libdir ldd "$scratch/consumer")
[[ $libraries == *"libinitfile.so.1 => $libdir/"* ]] || fail "the C consumer does not use the packaged library" "$libraries"
ok "C consumer built through the packages' initfile.pc, on their libinitfile.so.1"
