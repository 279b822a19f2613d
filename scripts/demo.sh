#!/usr/bin/env bash
# The main job: sets up and builds everything, starts a private registry and the demo
# services, and tours mardle against them, showing each command and its output. Nothing is
# left running: quenda-session stops the registry and the tour stops the demo services.
# Usage: scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
# Everything the README uses after this script, not only what the tour runs.
cmake --build --preset release -j "$(nproc)" \
  --target mardle quenda-registryd quenda-demo quenda-session quenda-example-service man_pages
bin=$PWD/build/release/bin

exec "$bin/quenda-session" -- env PATH="$bin:$PATH" bash scripts/tour.sh
