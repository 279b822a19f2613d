#!/usr/bin/env bash
# The manual pages as a reader sees them: rendered by mandoc, no page may show scdoc markup
# that scdoc left as text (an underscore or a double asterisk against a word, as in
# "128+_N_" or "\u__XXXX__"), which mandoc -T lint cannot see because it is plain text there.
# Usage: rendered_markup_test.sh MANDOC PAGE...
set -euo pipefail
mandoc=$1
shift
leaks=0
for page in "$@"; do
  if "$mandoc" -T ascii "$page" | col -b |
    grep -nE '__|(^|[^A-Za-z0-9_])_[A-Za-z]|[A-Za-z]_([^A-Za-z0-9_]|$)|\*\*' |
    sed "s|^|$(basename "$page"): |" >&2; then
    leaks=1
  fi
done
[ "$leaks" -eq 0 ] || { echo "FAIL: markup shows in the pages above" >&2; exit 1; }
echo "ok: no markup shows in $# pages"
