#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
# Usage: scripts/test.sh [debug|sanitize]   (default: debug)
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-debug}
case "$preset" in
  debug|sanitize) ;;
  *) echo "usage: scripts/test.sh [debug|sanitize]" >&2; exit 2 ;;
esac

scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
