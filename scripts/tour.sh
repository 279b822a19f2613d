#!/usr/bin/env bash
# A short tour of mardle, run inside a private registry (QUENDA_REGISTRY is set by
# quenda-session). Starts the demo services, shows each command with its output and exit
# status, and stops the services again.
set -uo pipefail

demo_out=$(mktemp)
quenda-demo >"$demo_out" &
demo_pid=$!
trap 'kill "$demo_pid" 2>/dev/null; wait "$demo_pid" 2>/dev/null; rm -f "$demo_out"' EXIT

# The demo prints "ready" once its services are registered.
for _ in $(seq 1 500); do
  grep -qx ready "$demo_out" && break
  kill -0 "$demo_pid" 2>/dev/null || { echo "tour: quenda-demo did not start" >&2; exit 1; }
  sleep 0.01
done

show() {
  printf '\n$ %s\n' "$*"
  "$@"
  printf '[exit status %d]\n' "$?"
}

echo "A private registry is at $QUENDA_REGISTRY; quenda-demo (pid $demo_pid) serves in it."
show mardle list
show mardle check demo
show mardle check nosuch
show mardle call demo 3 i32 7 s16 hi
show mardle call demo 1 null s16 "naïve" i32 -5
show mardle call demo.counter 2 i32 40
show mardle call demo.counter 1
# A listener in the background: mardle serves an object there (@), the counter calls it one
# way on every change, and mardle prints each call until two have come.
events=$(mktemp)
printf '\n$ mardle --count=2 call demo.counter subscribe @ &\n'
mardle --count=2 --timeout=10s call demo.counter subscribe @ >"$events" 2>&1 &
listener=$!
for _ in $(seq 1 500); do
  grep -q '^Result:' "$events" && break
  sleep 0.01
done
show mardle call demo.counter add 5
show mardle call demo.counter increment
wait "$listener"
listened=$?
printf '(the listener printed:)\n'
cat "$events"
printf '[exit status %d]\n' "$listened"
rm -f "$events"
show mardle call demo.store 1 s16 colour s16 green
show mardle call demo.store 2 s16 colour
# The store by method name: entries given as one JSON list, its keys as a list, and a value
# that may be absent.
show mardle call demo.store putMany '[{"key":"a","value":"1"},{"key":"b","value":"2"}]'
show mardle call demo.store keys
show mardle call demo.store find colour
show mardle call demo.store find nosuch
show mardle call demo.intent 1 intent action=view data=quenda://example launchFlags=3 categories=a,b
show mardle call demo.types 1 i64 9223372036854775807
show mardle call demo.types 2 f64 -1e-3
# Each shape of value by method name: a list, a record, an enum by name (and a number no
# member has, kept), an optional present and absent, a map; and one that does not match.
show mardle call demo.types echoList '["x","y"]'
show mardle call demo.types echoRecord '{"sensor":"t1","value":21.5,"notes":["dry"]}'
show mardle call demo.types echoEnum high
show mardle call demo.types echoEnum 7
show mardle call demo.types echoOptional 7
show mardle call demo.types echoOptional null
show mardle call demo.types echoMap '{"a":1,"b":2}'
show mardle --json call demo.types echoRecord '{"sensor":"t1","value":21.5,"notes":[]}'
show mardle call demo.types echoRecord '{"sensor":"t1","value":"warm","notes":[]}'
show mardle call demo 1 bool true bytes 00ff7f
# Descriptors: a file passed and echoed back, a pipe made by the service, and the checksum
# service reading a file and a pipe that mardle passes as its standard input.
show mardle call demo.types 5 fd /etc/hostname
show mardle call demo.types 6 bytes 68690a
show mardle call demo.checksum 1 fd /etc/hostname
show sh -c 'printf 123456789 | mardle call demo.checksum 1 fd -'
# Each demo service writes its state into mardle's standard output.
show mardle dump demo.counter
show mardle dump demo.store
show mardle dump demo.store colour size
show mardle dump demo.checksum
# Every demo service describes its interface; the echo's names one call of any code, and the
# checksum's method is called by name with a file.
show mardle describe demo.store
show mardle describe demo.intent
show mardle describe demo.checksum
show mardle call demo echo hi
show mardle call demo.checksum checksum /etc/hostname
show mardle call demo.types 1 i64 12x
show mardle call nosuch 1
show mardle call demo 1 i32
show mardle --version
show mardle --json call demo 1 i32 7 s16 hi
show mardle --json check demo
show mardle --timeout=2s call demo.counter 1
