#!/usr/bin/env bash
# Drives the bash completion the way bash does (COMP_WORDS, COMP_CWORD, the completion
# function) against a private registry: a real quenda-registryd on a socket in a temporary
# folder and a real quenda-demo in it. Everything started here is stopped by pid on exit.
# Usage: bash_completion_test.sh BIN_DIR COMPLETION_FILE [NAMED_SERVICE]
# NAMED_SERVICE, the test program that registers given names with given descriptors, adds the
# checks of names whose descriptors look like the listing's own punctuation.
set -uo pipefail

bin=$1 completion=$2 named_service=${3:-}
folder=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$folder"
}
trap cleanup EXIT

export QUENDA_REGISTRY=$folder/registry
export PATH=$bin:$PATH

# Waits until file $1 holds a line "ready", at most ten seconds.
await_ready() {
  local _
  for _ in $(seq 1 1000); do
    grep -qx ready "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "FAIL: $2 did not become ready" >&2
  exit 1
}

"$bin/quenda-registryd" --socket "$QUENDA_REGISTRY" --ready-fd 3 3>"$folder/registry.ready" &
pids+=($!)
await_ready "$folder/registry.ready" quenda-registryd
"$bin/quenda-demo" --broken >"$folder/demo.out" &
pids+=($!)
await_ready "$folder/demo.out" quenda-demo

# shellcheck source=/dev/null
source "$completion"

failures=0

# complete_line WORD... : completes the last word (possibly empty) and prints the candidates
# sorted, one a line.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p "$1" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  if [[ -z $function ]]; then
    echo "no completion registered for $1"
    return
  fi
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# expect "WORD..." EXPECTED: completes the line as typed (a trailing blank starts an empty
# word); EXPECTED holds the candidates, one a line, sorted.
expect() {
  local line=$1 expected=$2 actual words
  read -ra words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  actual=$(complete_line "${words[@]}")
  if [[ $actual != "$expected" ]]; then
    printf 'FAIL: completing "%s"\n  expected: %q\n  actual:   %q\n' "$line" "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

nl=$'\n'
expect "mardle " "call${nl}check${nl}describe${nl}dump${nl}list${nl}monitor${nl}status${nl}wait"
expect "mardle c" "call${nl}check"
expect "mardle -" "--help${nl}--json${nl}--registry=${nl}--system${nl}--timeout=${nl}--user${nl}--version${nl}-?${nl}-h"
expect "mardle --j" "--json"
expect "mardle --timeout " "0${nl}10s${nl}1s${nl}2s${nl}500ms"
expect "mardle --json --timeout 2s ch" "check"
# Live names from the private registry, all of them, then narrowed by what was typed.
expect "mardle check " "demo${nl}demo.broken.empty${nl}demo.broken.hang${nl}demo.broken.oversized${nl}demo.checksum${nl}demo.counter${nl}demo.intent${nl}demo.store${nl}demo.types"
expect "mardle call demo.c" "demo.checksum${nl}demo.counter"
expect "mardle dump demo.s" "demo.store"
expect "mardle --json call demo.s" "demo.store"
expect "mardle -- check demo.i" "demo.intent"
# monitor takes any number of names, and its option --payload among them.
expect "mardle monitor demo.counter demo.s" "demo.store"
expect "mardle monitor --p" "--payload"
# call's own options, skipped like the others when the operands are counted.
expect "mardle call --o" "--oneway"
expect "mardle call --oneway --count=2 demo.c" "demo.checksum${nl}demo.counter"
# The long options after the command word too, up to -- and not past a call's CODE; the
# operands are counted without them.
expect "mardle list " ""
expect "mardle list --s" "--system"
expect "mardle check --" "--help${nl}--json${nl}--registry=${nl}--system${nl}--timeout=${nl}--user${nl}--version"
expect "mardle check --json demo.s" "demo.store"
expect "mardle check --timeout 2s demo.s" "demo.store"
expect "mardle wait --timeout " "0${nl}10s${nl}1s${nl}2s${nl}500ms"
expect "mardle call --json demo.counter a" "add"
expect "mardle call demo.counter --json a" "add"
expect "mardle call demo 1 --" ""
expect "mardle check -- --" ""
# The echo names one call; a service without a definition offers no method.
expect "mardle call demo " "echo"
expect "mardle call demo.broken.hang " ""
# Names come from the registry the line chose.
expect "mardle --registry=$folder/absent check demo.s" ""
expect "mardle check --registry $QUENDA_REGISTRY demo.s" "demo.store"
# A service with a definition: its method names, then each parameter's values or a hint.
expect "mardle describe demo.t" "demo.types"
expect "mardle call demo.counter " "add${nl}get${nl}increment${nl}subscribe${nl}unsubscribe"
expect "mardle call demo.counter a" "add"
expect "mardle call demo.counter 2" ""
expect "mardle call demo.counter add " " ${nl}<i32 amount>"
expect "mardle call demo.counter add 5 " ""
expect "mardle call demo.types echoBool " "false${nl}true"
# A value with shape is hinted by its name and type; the ", " inside a map's type is no split.
for case in "0|<entries: list<Entry> as JSON>" "1|<m: map<s16, i32> as JSON>" "2|<i32 n>"; do
  COMPREPLY=()
  _quenda_offer_parameter "list<Entry> entries, map<s16, i32> m, i32 n" "${case%%|*}" ""
  if [[ ${COMPREPLY[0]-} != "${case#*|}" ]]; then
    printf 'FAIL: hint of parameter %s: %q\n' "${case%%|*}" "${COMPREPLY[0]-}"
    failures=$((failures + 1))
  fi
done
expect "mardle call demo 1 " "bool${nl}bytes${nl}f64${nl}fd${nl}i32${nl}i64${nl}intent${nl}null${nl}s16"
expect "mardle call demo 1 i64 5 b" "bool${nl}bytes"
expect "mardle call demo 1 bytes 00 bool " "false${nl}true"
expect "mardle call demo 1 f64 " ""
# fd takes a file, or - and + for the standard streams.
mkdir "$folder/files" && touch "$folder/files/fd-target"
pushd "$folder/files" >/dev/null
expect "mardle call demo 1 fd " "+${nl}-${nl}fd-target"
expect "mardle call demo 1 fd fd-t" "fd-target"
popd >/dev/null
expect "mardle call demo 1 i32 " ""
expect "mardle call demo 1 i32 5 s" "s16"
expect "mardle call demo 1 s16 intent i" "i32${nl}i64${nl}intent"
expect "mardle call demo.intent 1 intent " "action=${nl}categories=${nl}component=${nl}data=${nl}launchFlags=${nl}type="
expect "mardle call demo.intent 1 intent action=go l" "launchFlags="
expect "mardle call demo.intent 1 intent action=go = n" "null"
# The other programs' options.
expect "quenda-registryd --max-u" "--max-user-connections${nl}--max-user-names${nl}--max-user-output-bytes"
expect "quenda-registryd --log-level n" "notice"
expect "quenda-registryd --ready-fd " ""
expect "quenda-demo --" "--broken${nl}--help${nl}--many${nl}--name-prefix${nl}--version"
expect "quenda-session --v" "--version"

# A registry that does not answer in time gives no names, and quickly.
kill -STOP "${pids[0]}"
started=$SECONDS
expect "mardle check demo" ""
kill -CONT "${pids[0]}"
if ((SECONDS - started > 5)); then
  echo "FAIL: completion waited $((SECONDS - started)) s for a stopped registry"
  failures=$((failures + 1))
fi

# A name that is shell syntax is offered quoted and never run.
"$bin/quenda-demo" --name-prefix '$(touch${IFS}pwned)' >"$folder/evil.out" &
pids+=($!)
await_ready "$folder/evil.out" "quenda-demo with a hostile prefix"
# In this shell, not a subshell, so that a failure counts.
cd "$folder"
expect "mardle check \$" '\$\(touch\$\{IFS\}pwned\)demo
\$\(touch\$\{IFS\}pwned\)demo.checksum
\$\(touch\$\{IFS\}pwned\)demo.counter
\$\(touch\$\{IFS\}pwned\)demo.intent
\$\(touch\$\{IFS\}pwned\)demo.store
\$\(touch\$\{IFS\}pwned\)demo.types'
cd - >/dev/null
if [[ -e $folder/pwned ]]; then
  echo "FAIL: a service name was run as a command"
  failures=$((failures + 1))
fi

# A descriptor is another user's text: one holding the listing's ": [" (or brackets) must not
# change which name is offered.
if [[ -n $named_service ]]; then
  "$named_service" cx.one 'x: [y' cx.two 'a]: [b]: [' cx.three ': [' >"$folder/cx.out" &
  pids+=($!)
  await_ready "$folder/cx.out" "the service with hostile descriptors"
  expect "mardle check cx." "cx.one${nl}cx.three${nl}cx.two"
else
  echo "note: no named service program given; descriptor punctuation not checked"
fi

if ((failures > 0)); then
  echo "$failures completion check(s) failed"
  exit 1
fi
echo "all completion checks passed"
