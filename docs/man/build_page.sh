#!/usr/bin/env bash
# Makes one manual page: scdoc turns the source into roff, tidy_roff.awk makes it lint-clean.
# Usage: build_page.sh SCDOC SOURCE.scd OUTPUT
set -euo pipefail
scdoc=$1 source=$2 output=$3
"$scdoc" <"$source" | awk -f "$(dirname "$0")/tidy_roff.awk" >"$output.tmp"
mv "$output.tmp" "$output"
