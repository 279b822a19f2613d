#!/usr/bin/env bash
# Builds another revision's programs beside this checkout, for the comparisons against an
# earlier release (bench/run_benchmarks.sh --baseline, tests/compat/wire_compat_test.sh): REF
# is checked out in a detached git worktree of its own and built in Release, with only the
# targets asked for. The same REF reuses both the worktree and the build, so a second run builds nothing.
# Prints the build folder on standard output (progress goes to standard error).
#
# Usage: scripts/build_baseline.sh REF TARGET...
#   BASELINE_ROOT  where worktrees and builds go (default: build/baseline of this checkout);
#                  each REF gets BASELINE_ROOT/COMMIT/src, built in its build/release.
#   JOBS           the build's parallelism (default 2).
#
# The target call_loop_client is this checkout's bench/call_loop_client.cc, added to the
# older tree's build by bench/baseline_client.cmake, so both builds run the same client code
# over their own runtime.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

if [[ $# -lt 2 ]]; then
  echo "usage: scripts/build_baseline.sh REF TARGET..." >&2
  exit 2
fi
ref=$1
shift

commit=$(git rev-parse --verify --quiet "$ref^{commit}") || {
  echo "build_baseline: $ref names no commit" >&2
  exit 2
}
root=${BASELINE_ROOT:-$here/build/baseline}
source_dir=$root/$commit/src
build_dir=$source_dir/build/release

if [[ ! -e "$source_dir/.git" ]]; then
  git worktree prune
  mkdir -p "$root/$commit"
  git worktree add --detach "$source_dir" "$commit" >&2
fi
if [[ "$(git -C "$source_dir" rev-parse HEAD)" != "$commit" ]]; then
  echo "build_baseline: $source_dir is not at $commit; remove it and run again" >&2
  exit 1
fi

# With ccache: paths relative to this checkout, so that builds of one REF made from other
# places share their cached objects.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DMARDLE_BUILD_TESTS=OFF -DMARDLE_BUILD_BENCHMARKS=OFF \
    -DCMAKE_PROJECT_INCLUDE="$here/bench/baseline_client.cmake" "${launcher[@]}" >&2
fi
cmake --build "$build_dir" -j "${JOBS:-2}" --target "$@" >&2
echo "$build_dir"
