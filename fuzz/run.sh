#!/usr/bin/env bash
# Builds the init-file fuzz target with clang and libFuzzer, fuzzes for a
# bounded time on a scratch copy of the corpus (new inputs never land in
# the repository), then replays the committed corpus. Exits non-zero when
# the build fails or any input crashes; the crashing input is kept in the
# build directory's artifacts/ folder.
#
#   fuzz/run.sh [seconds]       default 60
#   KIV_FUZZ_BUILD=<dir>        build directory, default build/fuzz
set -euo pipefail

seconds=${1:-60}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${KIV_FUZZ_BUILD:-$(dirname "$here")/build/fuzz}
compiler=${KIV_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" >/dev/null
cmake --build "$build" -j2
fuzzer=$build/ini_load_fuzzer

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$here/corpus" "$scratch/corpus"
mkdir -p "$build/artifacts"

# The fuzzer's progress goes to a log; its summary, or on a crash the end
# of the log, is shown.
log=$build/fuzz.log
echo "fuzzing for ${seconds}s (progress in $log)"
if ! "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="$here/ini.dict" -artifact_prefix="$build/artifacts/" "$scratch/corpus" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "fuzzing FAILED: the crashing input is in $build/artifacts/" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true

echo "replaying the committed corpus"
if ! "$fuzzer" -artifact_prefix="$build/artifacts/" "$here"/corpus/* >"$log.replay" 2>&1; then
  tail -n 60 "$log.replay"
  echo "replay FAILED" >&2
  exit 1
fi
echo "fuzzing passed: $(ls "$here/corpus" | wc -l) corpus files replayed"
