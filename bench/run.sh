#!/usr/bin/env bash
# The benchmark: our reader, writer and installer against the init-file
# libraries users would otherwise pick and against cp, and the initfile
# command against crudini, each timed as a whole process with hyperfine,
# peak memory from /usr/bin/time, CPU time from hyperfine. Rows of earlier
# versions of the library, built from their commits, stand beside today's.
# Writes the results table into docs/performance.md (between its results
# markers).
#
#   bench/run.sh                all inputs, 10 runs each
#   KIV_BENCH_RUNS=3 bench/run.sh
#   bench/run.sh --table-only   rewrite the table from the last run's results
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${KIV_BUILD_DIR:-$root/build}/bench
runs=${KIV_BENCH_RUNS:-10}
mkdir -p "$work"
results=$work/results.tsv

measure_all() {
# ---- Tools and peers: the bench group of tools/packages ----------------------
source "$root/tools/packages.sh"
install_packages build bench
require_packages "bench/run.sh: the benchmark cannot run" build bench

# ---- Builds -------------------------------------------------------------------
echo "== Building"
cmake -S "$root" -B "$work/release" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$work/release" -j "$(nproc)" >/dev/null
# Our driver and inih's counting driver are C programs built with gcc, each
# linking its library from the static archive: they load the C library and
# nothing else, so the process rows compare the libraries and not what a
# program loads at start. The other peers are C++ and link as C++ programs.
c_flags=(-std=c99 -O2 -Wall -Wextra)
cxx_flags=(-std=c++20 -O2 -I"$root")
inih_archive=$(pkg-config --variable=libdir inih)/libinih.a
g++ "${cxx_flags[@]}" "$root/bench/generate_inputs.cpp" -o "$work/generate_inputs"
gcc "${c_flags[@]}" -I"$work/release/include" "$root/bench/drivers/ours.c" "$work/release/libinitfile.a" \
  -o "$work/ours"
gcc "${c_flags[@]}" $(pkg-config --cflags inih) "$root/bench/drivers/inih_count.c" "$inih_archive" -o "$work/inih_count"
gcc "${c_flags[@]}" "$root/bench/drivers/replace_ways.c" -o "$work/replace_ways"
g++ "${cxx_flags[@]}" "$root/bench/drivers/inih_vectors.cpp" "$inih_archive" -o "$work/inih_vectors"
g++ "${cxx_flags[@]}" "$root/bench/drivers/simpleini.cpp" $(pkg-config --libs simpleini) -o "$work/simpleini"
clean_up_sources=(platform/posix/program_posix.cpp platform/posix/platform_posix.cpp platform/replacement.cpp)
g++ "${cxx_flags[@]}" "$root/bench/drivers/clean_up_pass.cpp" "${clean_up_sources[@]/#/$root/}" -o "$work/clean_up_pass"
gcc "${c_flags[@]}" "$root/bench/drivers/update_floor.c" -o "$work/update_floor"
gcc "${c_flags[@]}" "$root/bench/drivers/no_huge_pages.c" -o "$work/no_huge_pages"
gcc "${c_flags[@]}" -I"$work/release/include" "$root/bench/drivers/store_alone.c" "$work/release/libinitfile.a" \
  -o "$work/store_alone"
# Earlier versions of the library, built from their commits, for rows side
# by side with today's: the loader and store before a document had an arena
# and read in large pieces, and the store before it checked what it writes.
before_arena=843ee2f
before_check=35e82fc
earlier=0
# build_version COMMIT: libinitfile.a of COMMIT in $work/version-COMMIT.
build_version() {
  local dir=$work/version-$1
  if [[ ! -f $dir/build/libinitfile.a ]]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$root" archive "$1" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$dir/build" -j "$(nproc)" --target initfile >/dev/null
  fi
}
if git -C "$root" cat-file -e "$before_arena^{commit}" 2>/dev/null &&
   git -C "$root" cat-file -e "$before_check^{commit}" 2>/dev/null; then
  earlier=1
  build_version "$before_arena"
  build_version "$before_check"
  gcc "${c_flags[@]}" -I"$work/version-$before_arena/build/include" "$root/bench/drivers/ours.c" \
    "$work/version-$before_arena/build/libinitfile.a" -o "$work/ours_before_arena"
  gcc "${c_flags[@]}" -I"$work/version-$before_check/build/include" "$root/bench/drivers/store_alone.c" \
    "$work/version-$before_check/build/libinitfile.a" -o "$work/store_alone_before_check"
fi
for program in ours inih_count; do
  if ldd "$work/$program" | grep -v -e linux-vdso -e '/libc\.so' -e '/ld-linux' | grep -q .; then
    echo "$program loads more than the C library:" >&2
    ldd "$work/$program" >&2
    exit 1
  fi
done

windows=0
if command -v x86_64-w64-mingw32-gcc-posix >/dev/null && command -v wine >/dev/null; then
  windows=1
  cmake -S "$root" -B "$work/windows" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$work/windows" -j "$(nproc)" >/dev/null
  x86_64-w64-mingw32-gcc-posix "${c_flags[@]}" -static -I"$work/windows/include" "$root/bench/drivers/ours.c" \
    "$work/windows/libinitfile.a" -ladvapi32 -o "$work/ours.exe"
  windows_sources=("${clean_up_sources[@]//posix/win32}")
  x86_64-w64-mingw32-g++-posix "${cxx_flags[@]}" -static "$root/bench/drivers/clean_up_pass.cpp" \
    "${windows_sources[@]/#/$root/}" -ladvapi32 -o "$work/clean_up_pass.exe"
  export WINEDEBUG=-all
  wineserver --persistent=300 || true
fi

# ---- Inputs -------------------------------------------------------------------
inputs=$work/inputs
if [[ ! -f "$inputs/.complete" ]]; then
  echo "== Generating inputs"
  rm -rf "$inputs"
  "$work/generate_inputs" "$inputs"
  touch "$inputs/.complete"
fi

# ---- Measuring ----------------------------------------------------------------
: >"$results"
echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores of" \
     "$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(uname -sr);" \
     "$runs runs each after a warm-up, whole process, warm cache." >"$work/measured-on"

# measure GROUP LABEL BYTES [--loads N] [--prepare CMD] -- COMMAND...: one row
# of the table; with --loads, COMMAND loads the BYTES N times in one process.
# Commands run without a shell, except with --prepare (which needs one).
measure() {
  local group=$1 label=$2 bytes=$3
  shift 3
  local options=(-N)
  local prepare=""
  local loads=1
  if [[ $1 == --loads ]]; then
    loads=$2
    shift 2
  fi
  if [[ $1 == --prepare ]]; then
    prepare=$2
    options=(--prepare "$prepare")
    shift 2
  fi
  shift  # --
  local command="$*"
  [[ -z $prepare ]] || bash -c "$prepare"
  if ! bash -c "$command" >/dev/null 2>&1; then
    printf '%s\t%s\t%s\tfailed\t-\t%s\t-\n' "$group" "$label" "$bytes" "$loads" >>"$results"
    printf '  %-40s fails on this input\n' "$label"
    return
  fi
  hyperfine --style none --warmup 1 --runs "$runs" "${options[@]}" --export-json "$work/last.json" \
    "$command" 2>/dev/null >/dev/null
  local median cpu
  median=$(grep -o '"median": *[0-9.e+-]*' "$work/last.json" | head -1 | sed 's/.*: *//')
  # CPU time, user and system, the mean of the runs.
  cpu=$(awk -F': *' '/"user":/ { gsub(/,/, "", $2); user = $2 } /"system":/ { gsub(/,/, "", $2); sys = $2 }
        END { print user + sys }' "$work/last.json")
  [[ -z $prepare ]] || bash -c "$prepare"
  local peak
  peak=$( { /usr/bin/time -f '%M' bash -c "exec $command >/dev/null"; } 2>&1 | tail -1)
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$group" "$label" "$bytes" "$median" "$peak" "$loads" "$cpu" >>"$results"
  printf '  %-40s %8.1f ms  %8.1f ms CPU  %7.1f MiB peak\n' "$label" "$(awk "BEGIN{print $median*1000}")" \
    "$(awk "BEGIN{print $cpu*1000}")" "$(awk "BEGIN{print $peak/1024}")"
}

size_of() { stat -c %s "$1"; }

for input in typical-2.6K typical-1M typical-8M typical-64M one-line-16M; do
  file=$inputs/$input.ini
  bytes=$(size_of "$file")
  echo "== $input.ini ($bytes bytes)"
  measure "$input" "ours: ini_load_file" "$bytes" -- "$work/ours" load "$file"
  if [[ $input == typical-64M ]]; then
    measure "$input" "ours without huge pages: ini_load_file" "$bytes" -- "$work/no_huge_pages" "$work/ours" load "$file"
    if ((earlier)); then
      measure "$input" "ours before the arena: ini_load_file" "$bytes" -- "$work/ours_before_arena" load "$file"
    fi
  fi
  if ((windows)); then
    measure "$input" "ours on Windows (wine): ini_load_file" "$bytes" -- wine "$work/ours.exe" load "$file"
  fi
  measure "$input" "inih: parse, count entries" "$bytes" -- "$work/inih_count" "$file"
  measure "$input" "inih: parse into vectors" "$bytes" -- "$work/inih_vectors" "$file"
  measure "$input" "SimpleIni: LoadFile" "$bytes" -- "$work/simpleini" load "$file"
  if [[ $input == typical-64M ]]; then
    measure "$input" "ours: load + ini_store_file" "$bytes" -- "$work/ours" store "$file" "$work/out-ours.ini"
    if ((earlier)); then
      measure "$input" "ours before the arena: load + ini_store_file" "$bytes" -- \
        "$work/ours_before_arena" store "$file" "$work/out-ours.ini"
    fi
    measure "$input" "ours: load + ini_store_text" "$bytes" -- "$work/ours" text "$file"
    # One entry in the middle of the file changed; every run makes the same change.
    cp "$file" "$work/update-ours.ini"
    measure "$input" "ours: ini_update_file of one entry" "$bytes" -- \
      "$work/ours" update "$work/update-ours.ini" group_35000 key_3 new_value
    measure "$input" "floor: read, write beside, flush, rename" "$bytes" -- "$work/update_floor" "$work/update-ours.ini"
    measure "$input" "SimpleIni: LoadFile + SaveFile" "$bytes" -- "$work/simpleini" save "$file" "$work/out-simpleini.ini"
  fi
done

# The stores of the 64 MiB document timed inside one process, after one
# load: the check that the text reads back is what ini_store_text does on
# a document it refuses only at its very end.
file=$inputs/typical-64M.ini
bytes=$(size_of "$file")
group="typical-64M, stores in one process (median of $runs)"
echo "== $group"
while read -r what seconds; do
  case $what in
    store_text) label="ours: ini_store_text" ;;
    check) label="ours: ini_store_text refused at its end" ;;
    store_file) label="ours: ini_store_file" ;;
  esac
  printf '%s\t%s\t%s\t%s\t-\t1\t-\n' "$group" "$label" "$bytes" "$seconds" >>"$results"
  printf '  %-40s %8.1f ms\n' "$label" "$(awk "BEGIN{print $seconds*1000}")"
done < <("$work/ours" time "$file" "$work/out-ours.ini" "$runs")

# The store alone, ini_store_file after one load, timed inside the process:
# today's against the store before it checked what it writes.
group="typical-64M, ini_store_file alone in one process (median of $runs)"
echo "== $group"
store_alone() {
  local label=$1 seconds cpu
  shift
  read -r seconds cpu < <("$@" "$file" "$work/out-ours.ini" "$runs")
  printf '%s\t%s\t%s\t%s\t-\t1\t%s\n' "$group" "$label" "$bytes" "$seconds" "$cpu" >>"$results"
  printf '  %-40s %8.1f ms  %8.1f ms CPU\n' "$label" "$(awk "BEGIN{print $seconds*1000}")" "$(awk "BEGIN{print $cpu*1000}")"
}
store_alone "ours: ini_store_file" "$work/store_alone"
if ((earlier)); then
  store_alone "ours before the check: ini_store_file" "$work/store_alone_before_check"
fi

# Peak memory on shapes that cost the most per byte: sections without
# entries, and the shortest entries. Three runs each.
for input in sections-200M entries-200M; do
  file=$inputs/$input.ini
  bytes=$(size_of "$file")
  echo "== $input.ini ($bytes bytes)"
  runs_before=$runs
  runs=3
  measure "$input" "ours: ini_load_file" "$bytes" -- "$work/ours" load "$file"
  if ((earlier)); then
    measure "$input" "ours before the arena: ini_load_file" "$bytes" -- "$work/ours_before_arena" load "$file"
  fi
  runs=$runs_before
done

# The small file loaded many times in one process: the cost of a load
# itself, without starting a process (ours releases each document again).
loads=10000
file=$inputs/typical-2.6K.ini
bytes=$(size_of "$file")
group="typical-2.6K, 10,000 loads in one process"
echo "== $group"
measure "$group" "ours: ini_load_file" "$bytes" --loads "$loads" -- "$work/ours" load "$file" "$loads"
if ((earlier)); then
  measure "$group" "ours before the arena: ini_load_file" "$bytes" --loads "$loads" -- \
    "$work/ours_before_arena" load "$file" "$loads"
fi
measure "$group" "inih: parse, count entries" "$bytes" --loads "$loads" -- "$work/inih_count" "$file" "$loads"

# One value read from a script: the initfile command against crudini, each
# a whole process on the 2.6 KiB file; both must print the same value.
file=$inputs/typical-2.6K.ini
bytes=$(size_of "$file")
group="typical-2.6K, one value read by a command"
echo "== $group"
initfile=$work/release/bin/initfile
if [[ $("$initfile" get "$file" group_2 key_10) != "$(crudini --get "$file" group_2 key_10)" ]]; then
  echo "initfile get and crudini --get read different values in $file" >&2
  exit 1
fi
measure "$group" "ours: initfile get" "$bytes" -- "$initfile" get "$file" group_2 key_10
measure "$group" "crudini --get" "$bytes" -- crudini --get "$file" group_2 key_10

# The installer on the distribution: it places eleven files of 20 MiB and
# kiv.ini, 220 MiB in all. cp copies the same twelve files (the placed names
# made hard links first, kiv.ini written as the installer writes it) in one
# process. What each does:
#   ours   reads Install.ini; copies each file into a new file beside the
#          target, then renames it over the target; writes kiv.ini into the
#          runtime's bin and copies it into bin, flushing the file and the
#          directory to the disk each time.
#   cp     into an empty bin creates each file; over an earlier run it opens
#          the existing file truncated and writes it anew. It flushes nothing.
#   cp, then sync   cp, and then the one flush the installer asks for:
#          kiv.ini and bin (GNU sync: fsync of each; started by a shell).
# Over an earlier run both ours and cp write the new content into new blocks
# and free the old ones (cp in the truncation, ours when the rename drops the
# old file).
dist=$work/dist
rm -rf "$dist" "$work/flat"
cp -R "$inputs/dist" "$dist"
mkdir -p "$work/flat"
for f in "$dist"/kivrt-9.1/bin/*.exe "$dist"/releases/R9/*.boot; do ln "$f" "$work/flat/"; done
ln "$dist/kivrt-9.1/bin/brallo.exe" "$work/flat/trevik.exe"
ln "$dist/releases/R9/start_nimra.boot" "$work/flat/start.boot"
printf '[kivorn]\nBindir=%s\nProgname=kiv\nRootdir=%s\n' "$dist/kivrt-9.1/bin" "$dist" >"$work/flat/kiv.ini"
placed_bytes=$(du -cbl "$work"/flat/* | tail -1 | cut -f1)
echo "== installer: $placed_bytes bytes placed"
cp_sync="sh -c 'cp $work/flat/* $dist/bin-cp/ && sync $dist/bin-cp/kiv.ini $dist/bin-cp'"
# Each run starts with the page cache written back, so that one run's dirty
# pages do not slow the next.
group="installer, into an empty bin"
measure "$group" "ours: Install -s" "$placed_bytes" --prepare "rm -rf '$dist/bin'; sync" -- \
  "$work/release/bin/Install" -s "$dist"
measure "$group" "cp" "$placed_bytes" --prepare "rm -rf '$dist/bin-cp'; mkdir '$dist/bin-cp'; sync" -- \
  cp "$work"/flat/'*' "$dist/bin-cp/"
measure "$group" "cp, then sync kiv.ini and bin" "$placed_bytes" \
  --prepare "rm -rf '$dist/bin-cp'; mkdir '$dist/bin-cp'; sync" -- "$cp_sync"
group="installer, over an earlier run"
measure "$group" "ours: Install -s" "$placed_bytes" --prepare sync -- "$work/release/bin/Install" -s "$dist"
measure "$group" "cp" "$placed_bytes" --prepare sync -- cp "$work"/flat/'*' "$dist/bin-cp/"
measure "$group" "cp, then sync kiv.ini and bin" "$placed_bytes" --prepare sync -- "$cp_sync"
# The same twelve files placed through new files in three ways, each with
# the installer's flush of kiv.ini and the directory at the end (see
# bench/drivers/replace_ways.c): what that flush costs depends on whether
# the launchers' data has to reach the disk first.
ordered_files="$(echo "$work"/flat/*.exe "$work"/flat/*.boot) $work/flat/kiv.ini"
mkdir -p "$dist/bin-ways"
for way in rename exchange durable; do
  measure "$group" "new files, $way" "$placed_bytes" --prepare sync -- \
    "$work/replace_ways" "$way" "$dist/bin-ways" $ordered_files
done

# The clean-up pass each run makes over bin before placing anything: a
# listing of the directory, and nothing more where no new file was left.
passes=10000
group="installer's clean-up pass over a clean bin, $passes passes in one process"
measure "$group" "ours: clean-up pass" 0 --loads "$passes" -- "$work/clean_up_pass" "$dist/bin" "$passes"
if ((windows)); then
  measure "$group" "ours on Windows (wine): clean-up pass" 0 --loads "$passes" -- \
    wine "$work/clean_up_pass.exe" "$dist/bin" "$passes"
fi

}

# ---- The table ----------------------------------------------------------------
write_table() {
table=$work/table.md
{
  cat "$work/measured-on"
  echo
  awk -F'\t' '
    # Rows of many loads in one process have a column of the time per load
    # (the start and exit of the process, a few milliseconds in all, included).
    # CPU is user and system time together, the mean of the runs.
    function row(what, size, seconds, kib, ours, loads, cpu, ours_cpu) {
      per_load = loads > 1 ? sprintf(" %.1f |", seconds * 1e6 / loads) : ""
      if (seconds == "failed") { printf "| %s | fails |%s | | | | |\n", what, (loads > 1 ? " |" : ""); return }
      peak = kib == "-" ? "-" : sprintf("%.1f (%.2f×)", kib / 1024, kib * 1024 / size)
      cpu_ms = cpu == "" || cpu == "-" ? "-" : sprintf("%.1f", cpu * 1000)
      cpu_ratio = cpu_ms != "-" && ours_cpu > 0 ? sprintf("%.2f", cpu / ours_cpu) : "-"
      printf "| %s | %.1f |%s %.0f | %s | %s | %s | %s |\n", what, seconds * 1000, per_load,
        size * loads / 1048576 / seconds, peak, (ours > 0 ? sprintf("%.2f", seconds / ours) : "-"), cpu_ms, cpu_ratio
    }
    {
      groups[NR] = $1; labels[NR] = $2; sizes[NR] = $3; medians[NR] = $4; peaks[NR] = $5
      loads[NR] = ($6 == "" ? 1 : $6); cpus[NR] = $7
      if ($2 ~ /^ours: (ini_load_file|Install -s|ini_store_file|initfile get)$/) { ours_median[$1] = $4; ours_cpu[$1] = $7 }
    }
    END {
      for (i = 1; i <= NR; i++) {
        if (groups[i] != groups[i - 1]) {
          if (loads[i] > 1)
            printf "\n**%s**\n\n| command | median ms | µs per load | MiB/s | peak MiB (× size) | time / ours | CPU ms | CPU / ours |\n|---|---:|---:|---:|---:|---:|---:|---:|\n", groups[i]
          else
            printf "\n**%s**\n\n| command | median ms | MiB/s | peak MiB (× size) | time / ours | CPU ms | CPU / ours |\n|---|---:|---:|---:|---:|---:|---:|\n", groups[i]
        }
        row(labels[i], sizes[i], medians[i], peaks[i], ours_median[groups[i]], loads[i], cpus[i], ours_cpu[groups[i]])
      }
    }' "$results"
} >"$table"

doc=$root/docs/performance.md
if [[ -f "$doc" ]] && grep -q '<!-- results:begin -->' "$doc"; then
  awk -v table="$table" '
    /<!-- results:begin -->/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
    /<!-- results:end -->/ { skip = 0 }
    !skip' "$doc" >"$doc.new" && mv "$doc.new" "$doc"
  echo "== Results written to docs/performance.md"
else
  cat "$table"
fi
}

[[ ${1:-} == --table-only ]] || measure_all
write_table
