#!/usr/bin/env bash
# Builds the benchmarks and runs them all, then prints one table: each figure, its bound and
# PASS, FAIL or info (info: reported to explain the bounded figures). Exit status 0 when every
# bound holds.
#
# Usage: bench/run_benchmarks.sh [BUILD_DIR] [--quick] [--baseline REF]
#   BUILD_DIR       an already configured Release build with MARDLE_BUILD_BENCHMARKS=ON;
#                   without it the release preset is configured and built (build/release).
#   --quick         fewer repetitions: a smoke run, not figures to quote.
#   --baseline REF  instead of the suite above: builds the git ref REF in a worktree of its
#                   own (scripts/build_baseline.sh) and prints every figure of
#                   bench/compare_builds.py for this build and for REF's, from one run with
#                   the order shuffled in every iteration, with their ratio and its bound,
#                   then the dbus-daemon listing of bench/dbus_list_comparison.py. REF may
#                   also be a folder holding an earlier build's programs (a build folder of
#                   scripts/build_baseline.sh), used as it is. Besides the figures of one
#                   client process, it takes those of 16 and 64 clients of the runtime and of
#                   the neutral wire_loop_client (this build's, for both), the registry's peak
#                   memory at 10,000 and at 100,000 names, and the demo's threads 15 s after
#                   a burst of 64 clients (README.md says how long it takes), and the event
#                   figures (one-way calls to listener processes; a REF without one-way
#                   calls has none, and they show as new); then the event comparison with
#                   D-Bus and the dbus-daemon listing, as in the suite.
# JOBS sets the build's parallelism (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: bench/run_benchmarks.sh [BUILD_DIR] [--quick] [--baseline REF]"
build_dir=""
quick=0
baseline=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1 ;;
    --baseline)
      [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; }
      baseline=$2
      shift
      ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) build_dir=$1 ;;
  esac
  shift
done

if [[ -z "$build_dir" ]]; then
  build_dir=build/release
  cmake --preset release >/dev/null
fi

if [[ -n "$baseline" ]]; then
  programs=(mardle quenda-registryd quenda-demo quenda-session call_loop_client)
  cmake --build "$build_dir" -j "${JOBS:-2}" --target "${programs[@]}" peak_memory_probe \
    registry_flood_bench wire_loop_client event_bench_programs
  if [[ -d "$baseline" ]]; then
    baseline_dir=$baseline
    # The label names the baseline's sockets too, and a folder's path would make them longer
    # than a socket's path may be: a build folder's commit, or just "baseline".
    label=$(grep -o '[0-9a-f]\{40\}' <<<"$baseline" | head -n 1 | cut -c1-7 || true)
    label=${label:-baseline}
  else
    label=$baseline
    baseline_dir=$(bash scripts/build_baseline.sh "$baseline" "${programs[@]}")
    # Only a REF with one-way calls has them (bench/baseline_client.cmake).
    bash scripts/build_baseline.sh "$baseline" event_source event_peer >/dev/null 2>&1 ||
      echo "run_benchmarks: $baseline builds no event programs: its event figures show as new"
  fi
  compare_flags=()
  if ((quick)); then
    compare_flags+=(--quick)
  fi
  status=0
  python3 bench/compare_builds.py --new "$build_dir" --baseline "$baseline_dir" \
    --probe "$build_dir/bench/peak_memory_probe" --label "$label" "${compare_flags[@]}" ||
    status=$?
  echo
  echo "== events: one-way calls to listener processes, beside D-Bus signals =="
  python3 bench/event_comparison.py "$build_dir" "${compare_flags[@]}" || status=1
  # The other IPC system's listing of as many names, from the same run, to read beside the
  # 10,000-name row above (it skips with its reason when dbus-daemon or busctl is missing).
  echo
  echo "== for comparison: the listing of a private dbus-daemon, 10,000 names =="
  python3 bench/dbus_list_comparison.py "${compare_flags[@]}" || status=1
  exit "$status"
fi

cmake --build "$build_dir" -j "${JOBS:-2}" --target round_trip_bench process_bench fault_bench \
  registry_flood_bench quenda-registryd event_bench_programs

work=$(mktemp -d "${TMPDIR:-/tmp}/quenda-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
table="$work/table"

round_trip_flags=(--benchmark_color=false)
process_flags=()
if ((quick)); then
  round_trip_flags+=(--benchmark_repetitions=3)
  process_flags+=(--quick)
fi

status=0
echo "== transaction round trip (Google Benchmark) =="
"$build_dir/bench/round_trip_bench" --table "$table" "${round_trip_flags[@]}" || status=1
echo
echo "== whole processes: mardle call, mardle list, memory =="
"$build_dir/bench/process_bench" --table "$table" "${process_flags[@]}" || status=1

echo
echo "== faults and parallel callers: threads vs processes, registry restart =="
"$build_dir/bench/fault_bench" --table "$table" "${process_flags[@]}" || status=1

echo
echo "== the listing, and the registry under another user's flood =="
"$build_dir/bench/registry_flood_bench" --table "$table" "${process_flags[@]}" || status=1

echo
echo "== events: one-way calls to listener processes, beside D-Bus signals =="
python3 bench/event_comparison.py "$build_dir" --table "$table" "${process_flags[@]}" || status=1

echo
echo "== for comparison: the listing of a private dbus-daemon, 10,000 names =="
python3 bench/dbus_list_comparison.py --table "$table" "${process_flags[@]}" || status=1

echo
echo "== summary =="
printf '%-64s %14s %14s  %s\n' figure value bound verdict
cat "$table"
# A program that failed before writing its rows counts as a failure too.
if grep -q ' FAIL$' "$table"; then
  status=1
fi
exit "$status"
