#!/usr/bin/env bash
# How long a policy reload holds up the registry's clients: starts DAEMON with a policy of
# RULES group rules, runs `MARDLE check` in a loop, sends SIGHUP, and prints the slowest
# answer before and around the reload. Run it with this build's daemon and a baseline's,
# in the same session, and compare the two lines.
# usage: bench/policy_reload_stall.sh DAEMON MARDLE [RULES]   (default 30000)
set -euo pipefail
daemon=$1 mardle=$2 rules=${3:-30000}
folder=$(mktemp -d "${TMPDIR:-/tmp}/quenda-reload-bench.XXXXXX")
daemon_pid=""
cleanup() {
  [ -z "$daemon_pid" ] || { kill "$daemon_pid" 2>/dev/null || true; wait "$daemon_pid" 2>/dev/null || true; }
  rm -rf "$folder"
}
trap cleanup EXIT

for ((i = 0; i < rules; i++)); do echo "allow group 0 prefix p$i."; done >"$folder/policy"
echo "allow user * any" >>"$folder/policy"
export QUENDA_REGISTRY="$folder/registry"
"$daemon" --socket "$QUENDA_REGISTRY" --policy "$folder/policy" --log-level warning &
daemon_pid=$!
until "$mardle" check x >/dev/null 2>&1; do sleep 0.05; done

# The slowest of n checks, in milliseconds (a check that failed, for example when the
# registry did not answer its 3 s descriptor query, counts with the time it took).
slowest() {
  local n=$1 worst=0 start took
  for ((k = 0; k < n; k++)); do
    start=$(date +%s%N)
    "$mardle" check x >/dev/null 2>&1 || true
    took=$((($(date +%s%N) - start) / 1000000))
    if ((took > worst)); then worst=$took; fi
  done
  echo "$worst"
}
quiet=$(slowest 50)
kill -HUP "$daemon_pid"
during=$(slowest 100)
echo "$(basename "$daemon"): $rules group rules: slowest check ${quiet} ms before the reload," \
  "${during} ms in the 100 checks after SIGHUP"
