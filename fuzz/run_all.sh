#!/usr/bin/env bash
# Builds the fuzzers (the "fuzz" preset, clang) and runs every target, one after another,
# each from an empty corpus, the seeds it writes, or its seeds in fuzz/corpus/TARGET when there
# are any, then prints one table: target, executions, seconds, executions per second, and
# whether it found a crash. Exits 1 when any target crashed; its reproducer stays in the work
# folder named in the table.
# Usage: fuzz/run_all.sh [EXECUTIONS]     (default 10000000 each)
#        fuzz/run_all.sh --seconds N      (each target for N seconds; CI uses a few)
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-runs=10000000)
case "${1:-}" in
  "") ;;
  --seconds)
    [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "usage: fuzz/run_all.sh [EXECUTIONS] | --seconds N" >&2; exit 2; }
    limit=(-max_total_time="$2") ;;
  *)
    [[ "$1" =~ ^[0-9]+$ ]] || { echo "usage: fuzz/run_all.sh [EXECUTIONS] | --seconds N" >&2; exit 2; }
    limit=(-runs="$1") ;;
esac

# Quiet when it builds; the whole output when it does not, so a failure says why.
if ! build_log=$(cmake --preset fuzz 2>&1 && cmake --build --preset fuzz -j "$(nproc)" 2>&1); then
  printf '%s\n' "$build_log" >&2
  echo "fuzz/run_all.sh: the fuzzers did not build" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quenda-fuzz.XXXXXX")
targets=$(sed -n 's/^quenda_add_fuzzer(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt)
failed=0
rows=()
for target in $targets; do
  binary=build/fuzz/fuzz/$target
  mkdir -p "$work/$target/corpus"
  # A target that writes its own seeds starts from them.
  case $target in
    value_decoder_fuzz) "$binary" -seeds="$work/$target/corpus" ;;
  esac
  log=$work/$target/log
  status=0
  started=$(date +%s.%N)
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  "$binary" "${limit[@]}" -print_final_stats=1 -artifact_prefix="$work/$target/" \
    "$work/$target/corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  ended=$(date +%s.%N)
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -n 1)
  runs=${runs:-0}
  seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
  rate=$(awk -v r="$runs" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? r / s : 0) }')
  if [ "$status" -eq 0 ]; then
    result=ok
  else
    result="CRASH (see $work/$target)"
    failed=1
  fi
  rows+=("$(printf '%-24s %12s %9s %10s  %s' "$target" "$runs" "$seconds" "$rate" "$result")")
done

printf '%-24s %12s %9s %10s  %s\n' target executions seconds "exec/s" result
printf '%s\n' "${rows[@]}"
if [ "$failed" -eq 0 ]; then
  rm -rf "$work"
fi
exit "$failed"
