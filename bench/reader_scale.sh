#!/usr/bin/env bash
# How the reader's load time grows with the file: typical init files of
# 1 to 64 MiB, and files of one logical line of 1 to 16 MiB (written on one
# physical line, and as 100-byte lines joined by continuations). Prints the
# fastest of REPEAT loads and the time per byte, for the Linux build and,
# when mingw-w64 and wine are there, for the Windows build under wine.
# Exits non-zero when the time per byte of the largest file of a kind is
# more than twice that of the smallest.
#
#   bench/reader_scale.sh [REPEAT]     default 3
#   KIV_SCALE_DIR=<dir>                work directory, default $TMPDIR/kiv-reader-scale
set -euo pipefail

repeat=${1:-3}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${KIV_SCALE_DIR:-${TMPDIR:-/tmp}/kiv-reader-scale}
mkdir -p "$work"

# The library as CMake builds it: the reader and the rest, and the platform layer.
library=("$root"/initfile/*.cpp "$root/platform/replacement.cpp")
echo "building the drivers in $work"
g++ -std=c++20 -O2 -I"$root" -o "$work/load_file" "$root/bench/load_file.cpp" "${library[@]}" \
  "$root/platform/posix/platform_posix.cpp"
builds=(linux)
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -I"$root" -o "$work/load_file.exe" \
    "$root/bench/load_file.cpp" "${library[@]}" "$root/platform/win32/platform_win32.cpp"
  builds+=(wine)
fi

mib=$((1024 * 1024))
inputs=()
for size in 1 2 4 8 16 32 64; do inputs+=("typical $size"); done
for kind in long joined; do
  for size in 1 2 4 8 16; do inputs+=("$kind $size"); done
done
for input in "${inputs[@]}"; do
  read -r kind size <<<"$input"
  file=$work/$kind-${size}M.ini
  [[ -f $file ]] || "$work/load_file" make "$kind" $((size * mib)) "$file"
done

load() {  # build file -> "sections entries value_bytes seconds"
  local output
  if [[ $1 == wine ]]; then
    output=$(WINEDEBUG=-all wine "$work/load_file.exe" load "$2" "$repeat" | tr -d '\r')
  else
    output=$("$work/load_file" load "$2" "$repeat")
  fi
  awk '{ print $2, $4, $6, $8 }' <<<"$output"
}

status=0
printf '%-6s %-8s %9s %9s %10s %12s %9s %9s\n' build kind bytes sections entries value_bytes seconds ns/byte
for build in "${builds[@]}"; do
  declare -A first_rate=()
  declare -A last_rate=()
  for input in "${inputs[@]}"; do
    read -r kind size <<<"$input"
    file=$work/$kind-${size}M.ini
    bytes=$(stat -c %s "$file")
    read -r sections entries value_bytes seconds <<<"$(load "$build" "$file")"
    rate=$(awk -v s="$seconds" -v b="$bytes" 'BEGIN { printf "%.2f", s * 1e9 / b }')
    printf '%-6s %-8s %9d %9d %10d %12d %9.4f %9s\n' "$build" "$kind" "$bytes" "$sections" "$entries" \
      "$value_bytes" "$seconds" "$rate"
    [[ -n ${first_rate[$kind]:-} ]] || first_rate[$kind]=$rate
    last_rate[$kind]=$rate
  done
  for kind in typical long joined; do
    ratio=$(awk -v a="${first_rate[$kind]}" -v b="${last_rate[$kind]}" 'BEGIN { printf "%.2f", b / a }')
    verdict=linear
    if awk -v r="$ratio" 'BEGIN { exit !(r > 2) }'; then
      verdict="NOT LINEAR"
      status=1
    fi
    echo "$build $kind: ns/byte largest/smallest = $ratio ($verdict)"
  done
  unset first_rate last_rate
done
exit $status
