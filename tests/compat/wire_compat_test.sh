#!/usr/bin/env bash
# The wire compatibility test: this build's mardle against an earlier release's registry and
# demo services, and that release's mardle against this build's
# (tests/compat/wire_compat_test.py).
# Builds only the three programs on each side: this checkout's in build/debug, the release's
# with scripts/build_baseline.sh (shared with bench/run_benchmarks.sh --baseline).
#
# Usage: tests/compat/wire_compat_test.sh [REF]   REF defaults to the previous release, b7cb3a1.
# Exit status 0 when both pairings pass, 1 (with every difference shown) when one breaks.
set -euo pipefail
cd "$(dirname "$0")/../.."

ref=${1:-b7cb3a1}
programs=(mardle quenda-registryd quenda-demo)

if [[ ! -f build/debug/CMakeCache.txt ]]; then
  cmake --preset debug >/dev/null
fi
cmake --build build/debug -j "${JOBS:-2}" --target "${programs[@]}" >/dev/null
old_build=$(bash scripts/build_baseline.sh "$ref" "${programs[@]}")

python3 tests/compat/wire_compat_test.py --new build/debug --old "$old_build" --old-label "$ref"
