#!/usr/bin/env bash
# Uses the initfile library as its consumers do, from outside this
# repository: installed into a scratch prefix, from C through pkg-config and
# from C++ through find_package; taken in by a parent project with
# add_subdirectory and FetchContent; and built as a shared library. Each
# consumer reads kiv.ini and must print expected.txt exactly. Programs in C must not need
# the C++ runtime, and the shared library must show nothing but the ini_
# functions; the static library carries nothing of the installer or the
# tests. One line per check; the first failure ends the run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
jobs=${KIV_JOBS:-2}
source "$root/tests/support/checks.sh" consumers
# The consumer's output compared with expected.txt.
expect_output() {
  local name=$1
  shift
  "$@" "$here/kiv.ini" >"$scratch/out" 2>&1 || fail "$name: exit status $?" "$(cat "$scratch/out")"
  diff -u "$here/expected.txt" "$scratch/out" >"$log" || fail "$name: output differs" "$(cat "$log")"
  ok "$name"
}
# No libstdc++ among the libraries the file needs, directly or not, and no
# symbol that nothing provides: ldd -r names a C++ runtime function called
# by a library that was linked without the runtime.
no_cxx_runtime() {
  local name=$1 file=$2
  { readelf -d "$file" && ldd -r "$file"; } >"$log" 2>&1 || fail "$name: readelf -d, ldd -r" "$(cat "$log")"
  if grep -q -e 'libstdc++' -e 'undefined symbol' "$log"; then
    fail "$name needs the C++ runtime" "$(grep -e NEEDED -e '=>' -e 'undefined symbol' "$log")"
  fi
  ok "$name needs no libstdc++"
}
# Builds the library alone and installs it into $scratch/$1; extra cmake arguments follow.
install_library() {
  local prefix=$scratch/$1
  shift
  quietly cmake -S "$root" -B "$prefix-build" -DKIV_BUILD_INSTALLER=OFF -DBUILD_TESTING=OFF -DKIV_WERROR=ON "$@"
  quietly cmake --build "$prefix-build" -j "$jobs"
  quietly cmake --install "$prefix-build" --prefix "$prefix"
  libdir=$(cd "$(dirname "$(find "$prefix" -name initfile.pc)")/.." && pwd)
}
# The C program $1 built into $2, its flags from pkg-config alone.
build_c_program() {
  local flags
  flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs initfile) || fail "pkg-config initfile"
  # shellcheck disable=SC2086 # the flags are words
  quietly gcc -std=c99 -pedantic-errors -Wall -Wextra -Werror "$1" -o "$2" $flags
}

install_library static
ok "static library installed with cmake --install --prefix"
for doc in LICENSE format.md; do
  [[ -f $scratch/static/share/doc/initfile/$doc ]] || fail "cmake --install put no share/doc/initfile/$doc"
done
ok "the licence and the format description installed in share/doc/initfile"

# The library carries the platform layer it uses and nothing of the
# installer's (console, its own path) or of the tests' (fault and
# allocation seams, process runner), and no name of the product.
symbols=$(nm -C "$libdir/libinitfile.a")
offenders=$(grep -E -e 'kiv::|initfile::test' -e 'console|executable_path|readlink|GetModuleFileName' \
  -e 'fault|seam|fail_nth|allocation_fails|run_program' <<<"$symbols" || true)
[[ -z $offenders ]] || fail "libinitfile.a carries what is not the library's:" "$offenders"
ok "libinitfile.a carries no console, program path, seam or test symbol and no kiv:: name"

build_c_program "$here/c/consumer.c" "$scratch/c-consumer"
expect_output "C consumer (gcc -std=c99 -pedantic-errors, flags from pkg-config)" "$scratch/c-consumer"
no_cxx_runtime "C consumer on the static library" "$scratch/c-consumer"

awk '/^```c$/ {on = 1; next} /^```$/ {on = 0} on' "$root/README.md" >"$scratch/example.c"
build_c_program "$scratch/example.c" "$scratch/example"
example=$(cd "$here" && "$scratch/example" 2>&1) || fail "README.md's C example: exit status $?" "$example"
[[ $example == 'Bindir=C:\dist\kivrt-5.8\bin' ]] || fail "README.md's C example printed" "$example"
ok "README.md's C example builds the same way and reads kiv.ini"

quietly cmake -S "$here/cxx" -B "$scratch/cxx" -DCMAKE_PREFIX_PATH="$scratch/static"
quietly cmake --build "$scratch/cxx" -j "$jobs"
expect_output "C++11 consumer through find_package(initfile 1.0 CONFIG)" "$scratch/cxx/consumer"
expect_output "C++17 consumer on initfile.hpp through find_package" "$scratch/cxx/consumer17"
expect_output "C consumer through find_package in a project that also uses C++" "$scratch/cxx/c_consumer"
no_cxx_runtime "C consumer through find_package" "$scratch/cxx/c_consumer"

# A parent project takes the sources in, through add_subdirectory and
# through FetchContent from an archive of this tree (nothing downloads).
# Only the library is built, none of this project's options lands in the
# parent's cache but the one the parent sets (KIV_WERROR), and the parent's
# install tree holds its own program alone, unless the parent asks for the
# library's files with INITFILE_INSTALL.
archive_sources "$scratch/sources.tar.gz"
# build_parent NAME HOW [cmake arguments]: configures, builds and installs the parent.
build_parent() {
  local tree=$scratch/$1 how=$2
  shift 2
  quietly cmake -S "$here/parent" -B "$tree" -DPARENT_TAKE_IN="$how" -DPARENT_SOURCE_DIR="$root" \
    -DPARENT_SOURCE_URL="$scratch/sources.tar.gz" -DKIV_WERROR=ON "$@"
  quietly cmake --build "$tree" -j "$jobs"
  quietly cmake --install "$tree" --prefix "$tree-installed"
}
# installed_files NAME: the files of the parent's install tree, one a line.
installed_files() { (cd "$scratch/$1-installed" && find . -type f | sed 's|^\./||' | sort); }

for how in add_subdirectory FetchContent; do
  build_parent "parent-$how" "$how"
  tree=$scratch/parent-$how
  expect_output "parent project with targets platform and reader_test, $how" "$tree/reader_test"
  tests=$(ctest --test-dir "$tree" -N | sed -n 's/^Total Tests: //p')
  [[ $tests == 1 ]] || fail "$how: the parent project runs $tests tests, the library's among them, instead of its one"
  no_cxx_runtime "C program of the parent project, $how" "$tree/reader_test"
  programs=$(find "$tree" -type f \( -name Install -o -name initfile \) -perm -u+x)
  [[ -z $programs ]] || fail "$how: the parent built this project's programs" "$programs"
  cached=$(grep -E '^(KIV_|INITFILE_|BUILD_SHARED_LIBS)' "$tree/CMakeCache.txt" | grep -v '^KIV_WERROR:' || true)
  [[ -z $cached ]] || fail "$how: the library's options in the parent's cache" "$cached"
  files=$(installed_files "parent-$how")
  [[ $files == bin/reader_test ]] || fail "$how: the parent's install tree holds more than its program" "$files"
  ok "$how: the library alone is built, its tests stay out, its options out of the cache, its files uninstalled"
done

build_parent parent-installing FetchContent -DINITFILE_INSTALL=ON
files=$(installed_files parent-installing)
for file in bin/reader_test include/initfile/initfile.h lib/libinitfile.a lib/pkgconfig/initfile.pc \
  lib/cmake/initfile/initfileConfig.cmake share/doc/initfile/LICENSE; do
  grep -qx "$file" <<<"${files//lib64\//lib/}" || fail "INITFILE_INSTALL=ON: no $file in the parent's install tree" "$files"
done
! grep -qx -e 'bin/Install' -e 'bin/initfile' <<<"$files" || fail "INITFILE_INSTALL=ON installed a program" "$files"
ok "INITFILE_INSTALL=ON in the parent installs the library's files with its own"

# Linked keeping every library named, so that a C++ runtime linked in shows
# whatever the toolchain's default.
install_library shared -DBUILD_SHARED_LIBS=ON -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-as-needed
so=$libdir/libinitfile.so
ok "shared library installed"
no_cxx_runtime "libinitfile.so" "$so"
offenders=$(nm -D --defined-only "$so" | awk '!($2 == "T" && $3 ~ /^ini_/)')
[[ -z $offenders ]] || fail "libinitfile.so exports more than ini_ functions:" "$offenders"
ok "libinitfile.so exports only ini_ functions ($(nm -D --defined-only "$so" | wc -l))"

build_c_program "$here/c/consumer.c" "$scratch/c-consumer-shared"
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
libraries=$(ldd "$scratch/c-consumer-shared")
[[ $libraries == *"libinitfile.so.1 => $libdir/"* ]] ||
  fail "the C consumer does not use the installed libinitfile.so" "$libraries"
expect_output "C consumer on the shared library" "$scratch/c-consumer-shared"
no_cxx_runtime "C consumer on the shared library" "$scratch/c-consumer-shared"
