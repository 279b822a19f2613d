#!/usr/bin/env bash
# Drives quenda-idl's bash completion the way bash does (COMP_WORDS, COMP_CWORD, the
# function) in a temporary folder holding a definition, a header, another file and a folder,
# and checks what each command line is offered. Usage: idl_completion_test.sh COMPLETION_FILE
set -uo pipefail

completion=$(realpath "$1")
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
mkdir defs
touch -- counter.qi counter.h notes.txt -odd.qi
# shellcheck source=/dev/null
source "$completion"
# compopt only works inside a completion bash runs; here it is a no-op.
compopt() { :; }

failures=0
# Cases: the command line's words (the last one is being completed) | the candidates, sorted
# and joined by blanks.
while IFS='|' read -r words expected; do
  read -ra line <<<"$words"
  [[ $words == *' ' ]] && line+=("")
  COMP_WORDS=(quenda-idl "${line[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quenda_idl
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | xargs)
  if [[ $got != "$expected" ]]; then
    echo "FAIL: quenda-idl $words<TAB> offered '$got', not '$expected'" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
--|--help --output= --version
--o|--output=
-|--help --output= --version -o
-o |-odd.qi counter.h counter.qi defs notes.txt
--output c|counter.h counter.qi
--output=c|--output=counter.h --output=counter.qi
c|counter.qi
 |-odd.qi counter.qi defs
-o x.h co|counter.qi
-- -|-odd.qi
CASES
[ "$failures" -eq 0 ] || exit 1
echo "ok: quenda-idl's completion offers what each of its command lines takes"
