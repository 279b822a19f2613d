#!/usr/bin/env bash
# Hostile names against quenda-idl: each definition below is either refused with one
# "FILE:LINE: reason" line naming the name, or accepted, and then every accepted header is
# compiled together with the project's own warnings as errors, so that no name the generator
# takes can give a header that does not build.
# Usage: generated_names_test.sh QUENDA_IDL CXX INCLUDE_DIR...
set -uo pipefail

idl=$1 cxx=$2
shift 2
includes=()
for folder in "$@"; do includes+=(-I "$folder"); done
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
failures=0
accepted=()

# refused LINE NAME TEXT: the definition TEXT must be refused on LINE, naming NAME.
refused() {
  local line=$1 name=$2 text=$3 file out
  file=$folder/case$((${#accepted[@]} + failures))_$RANDOM.qi
  printf '%s' "$text" >"$file"
  if out=$("$idl" -o "$file.h" "$file" 2>&1); then
    printf 'FAIL: %q was accepted, the name %s should be refused\n' "$text" "$name"
    failures=$((failures + 1))
  elif [[ $out != "$file:$line: '$name'"* ]]; then
    printf 'FAIL: %q\n  expected an error on line %s naming %s\n  got: %s\n' "$text" "$line" \
      "$name" "$out"
    failures=$((failures + 1))
  fi
}

# accepted TEXT: the definition (methods only; the interface line is added) must be taken.
accepted() {
  local n=${#accepted[@]} out
  local file=$folder/ok$n.qi
  printf 'interface t.ok%s.IOdd\n%s' "$n" "$1" >"$file"
  if ! out=$("$idl" -o "$folder/ok$n.h" "$file" 2>&1); then
    printf 'FAIL: %q was refused: %s\n' "$1" "$out"
    failures=$((failures + 1))
  fi
  accepted+=("ok$n.h")
}

i='interface x.IOdd\n'
# The generated classes, their bases and what they declare.
for name in OddProxy OddServer OddInterface LocalObject IBinder RefBase remote_ onDump \
  describe incStrong decStrong strongCount; do
  refused 2 "$name" "$(printf "$i"'1 %s()\n' "$name")"
done
refused 2 OddInterface "$(printf "$i"'1 m(i32 OddInterface)\n')"
refused 2 remote_ "$(printf "$i"'1 m(i32 remote_)\n')"
refused 2 Descriptor "$(printf "$i"'1 Descriptor()\n')"
refused 3 definition "$(printf "$i"'1 m()\n2 definition()\n')"
# Macros of the headers the generated one includes, and main.
for name in errno EOF stdin stdout stderr assert offsetof linux unix alloca main NULL INT32_MAX \
  SYS_read BUFSIZ; do
  refused 2 "$name" "$(printf "$i"'1 %s()\n' "$name")"
done
refused 2 errno "$(printf "$i"'1 m(i32 errno)\n')"
refused 2 stdout "$(printf "$i"'1 m() -> (i32 stdout)\n')"
refused 1 EOF "$(printf 'interface x.EOF.IOdd\n')"
# Names the generated code uses unqualified.
for name in std int32_t int64_t uint32_t uint8_t; do
  refused 2 "$name" "$(printf "$i"'1 %s()\n' "$name")"
  refused 2 "$name" "$(printf "$i"'1 m(i64 %s) -> (i32 r)\n' "$name")"
done
refused 1 std "$(printf 'interface a.std.IOdd\n')"
# Reserved spellings and keywords.
refused 2 _Odd "$(printf "$i"'1 _Odd()\n')"
refused 2 a__b "$(printf "$i"'1 a__b()\n')"
refused 2 delete "$(printf "$i"'1 delete()\n')"

# Names that look close to those but are safe; each compiles.
accepted $'1 Parcel(s16 String16, object sp) -> (i32 status_t)\n'
accepted $'1 quenda(i32 data, i32 reply, i32 code, i32 flags) -> (i32 token)\n'
accepted $'1 vector(bytes move) -> (bytes string_view)\n2 kDescriptor()\n3 Odd()\n'
accepted $'1 errno_count(fd file) -> (fd kOk)\n2 Stdin()\n3 eof(bool Main)\n'
accepted $'1 proxy(i32 server) -> (i32 interface_)\n2 oddProxy()\n3 x_Y()\n'
# No method answers results: the reply goes unused.
accepted $'1 take(list<i32> values)\n2 drop()\n'

if ((${#accepted[@]} > 0)); then
  {
    for header in "${accepted[@]}"; do printf '#include "%s"\n' "$header"; done
  } >"$folder/all.cc"
  if ! "$cxx" -std=gnu++20 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion \
    -Wnon-virtual-dtor -Werror -fsyntax-only -I "$folder" "${includes[@]}" \
    "$folder/all.cc" >"$folder/compile.log" 2>&1; then
    echo "FAIL: the accepted definitions give headers that do not compile:"
    head -40 "$folder/compile.log"
    failures=$((failures + 1))
  fi
fi

if ((failures > 0)); then
  echo "$failures name check(s) failed"
  exit 1
fi
echo "all name checks passed"
