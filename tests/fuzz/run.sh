#!/usr/bin/env bash
# Runs one fuzz target for SECONDS (default 600) on its seed corpus, after
# building the preset "fuzz":
#
#     tests/fuzz/run.sh fuzz_riff 600
#
# New inputs go into build/fuzz/corpus/TARGET/, crash, leak and timeout
# reproducers into build/fuzz/findings/TARGET/; a finding ends the run with
# a non-zero status. RUNS=N instead runs N inputs (what CI does); JOBS=N runs
# N processes in parallel.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 TARGET [SECONDS]" >&2
  exit 2
fi
target=$1
seconds=${2:-600}
build=build/fuzz
binary=$build/tests/fuzz/$target
if [ ! -x "$binary" ]; then
  echo "$0: $binary is not built (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 2
fi
corpus=$build/corpus/$target
findings=$build/findings/$target
mkdir -p "$corpus" "$findings"

limit=(-max_total_time="$seconds")
if [ -n "${RUNS:-}" ]; then limit=(-runs="$RUNS"); fi
jobs=()
if [ -n "${JOBS:-}" ]; then jobs=(-jobs="$JOBS" -workers="$JOBS"); fi

if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$binary" "${limit[@]}" "${jobs[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"
