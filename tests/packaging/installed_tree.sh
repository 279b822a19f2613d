# Helpers for the install and package tests, sourced by them: a scratch folder removed at exit,
# failing with a message, and a registry plus the example service run from an installed tree
# and asked one call. Every process started here is stopped by its pid.
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quenda-install-test.XXXXXX")
started_pids=()
cleanup() {
  local pid
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits (up to 10 s) until the command succeeds.
eventually() {
  local tries=0
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || return 1
    sleep 0.05
  done
}

# check_call BIN_DIR SERVICE_BINARY: starts BIN_DIR/quenda-registryd on a fresh socket and
# SERVICE_BINARY against it, then calls the service with BIN_DIR/mardle, by code and by method
# name, and checks the answers.
check_call() {
  local bin=$1 service=$2
  local registry="$scratch/registry.$RANDOM"
  "$bin/quenda-registryd" --socket "$registry" --log-level warning &
  local daemon_pid=$!
  started_pids+=("$daemon_pid")
  eventually env QUENDA_REGISTRY="$registry" "$bin/mardle" list || fail "no registry at $registry"
  QUENDA_REGISTRY="$registry" "$service" &
  local service_pid=$!
  started_pids+=("$service_pid")
  local answer=""
  local tries=0
  while [ "$tries" -lt 200 ]; do
    answer=$(QUENDA_REGISTRY="$registry" "$bin/mardle" call example 1 s16 hello 2>&1 || true)
    case "$answer" in *hello*) break ;; esac
    tries=$((tries + 1))
    sleep 0.05
  done
  local expected="Result: Parcel(s16 \"hello\", i32 $(id -u))"
  [ "$answer" = "$expected" ] || fail "$service answered '$answer', not '$expected'"
  # The same method by its name, from the definition the service describes.
  answer=$(QUENDA_REGISTRY="$registry" "$bin/mardle" call example echo hello 2>&1 || true)
  expected="Result: said=\"hello\", uid=$(id -u)"
  [ "$answer" = "$expected" ] || fail "$service answered '$answer' by name, not '$expected'"
  kill "$service_pid" "$daemon_pid"
  wait "$service_pid" 2>/dev/null || true
  wait "$daemon_pid" || fail "the registry did not stop cleanly"
  echo "ok: $service answers through $bin/quenda-registryd"
}
