#!/usr/bin/env python3
"""Writes cli/call_path_symbols.txt: the functions a `mardle call` runs, in the order the
linker is to lay them out (cli/CMakeLists.txt hands the file to lld): those of a call by code
first, then those a call by method name adds (its interface's definition, the values' text).

Why: a process's resident size is mostly the pages of its own image it touches, and the
kernel maps the neighbouring pages of each page it reads in. The few hundred functions of a
call, spread over a megabyte of code, touch nearly every page of it; laid out together they
touch a few dozen. A function the file does not name keeps its place after them, so a stale
file costs memory, never correctness: run this again when the call path changes a lot.

  scripts/order_call_path.py BUILD_DIR     (a release build; needs valgrind)

It starts a private registry and a quenda-demo of that build, runs mardle's calls under
callgrind, and stops what it started by its process object (so by pid).
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from process_rig import Rig, RigError, find_programs  # noqa: E402

OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli",
                      "call_path_symbols.txt")
HEADER = """\
# The functions `mardle call demo 1 i32 7` runs, then those `mardle call demo.counter get` adds,
# for lld's --symbol-ordering-file: the linker lays them out together, so a call touches few
# pages of mardle's code. Written by scripts/order_call_path.py; a name no longer in the
# program is ignored.
"""
# The calls profiled: by code, then by method name.
CALLS = (("call", "demo", "1", "i32", "7"), ("call", "demo.counter", "get"))


def executed_functions(profile_path):
    """The function names of a callgrind profile, in order of first appearance, with the
    suffixes of GCC's local clones (.part.N, .isra.N, .constprop.N) kept: those are the
    symbols' own names."""
    names = []
    seen = set()
    with open(profile_path) as profile:
        for line in profile:
            if not line.startswith(("fn=", "cfn=")):
                continue
            name = line.split("=", 1)[1].strip()
            # callgrind marks a recursion depth as NAME'N; nameless code is an address.
            name = name.split("'", 1)[0]
            if name.startswith(("0x", "(")) or name in seen:
                continue
            seen.add(name)
            names.append(name)
    return names


# What runs outside callgrind's view, so that its profile never names it: the C library's
# setup of the vDSO, which valgrind does not hand a program, and the start-up code before
# main that crtbegin.o adds.
UNSEEN_START = ("_dl_new_object", "_dl_setup_hash", "_dl_add_to_namespace_list",
                "_dl_lookup_symbol_x", "do_lookup_x", "check_match", "_dl_name_match_p",
                "frame_dummy", "register_tm_clones", "deregister_tm_clones",
                "__do_global_dtors_aux")

# The C library picks each string function's variant for the CPU it runs on, and valgrind's
# CPU has no AVX-512: the profile names the AVX2 variants (__strlen_avx2) where the machines
# with AVX-512 run the EVEX or AVX-512 ones (__strlen_evex). Left out, each of those lands
# somewhere in the C library's code, and a call touches another 64 KiB of it per variant.
STRING_VARIANT = re.compile(r"^__([a-z0-9]+)_(avx2|avx|sse2|sse42|sse4_1|ssse3)(_\w+)?$")
WIDE_VARIANT = re.compile(r"^__([a-z0-9]+)_(evex|avx512)(_unaligned_erms|_unaligned|_movbe)?$")


def program_functions(program):
    """The names of the program's functions, as its symbol table has them."""
    listing = subprocess.run(["nm", "--defined-only", program], capture_output=True, text=True,
                             check=True).stdout
    rows = (line.split() for line in listing.splitlines())
    return [row[2] for row in rows if len(row) == 3 and row[1] in "tTW"]


def wide_variants(names, functions):
    """The EVEX and AVX-512 variants of each string function whose other variant names has."""
    families = {match.group(1) for match in map(STRING_VARIANT.match, names) if match}
    return sorted(name for name in functions
                  if (match := WIDE_VARIANT.match(name)) and match.group(1) in families)


def main():
    if len(sys.argv) != 2:
        print("usage: scripts/order_call_path.py BUILD_DIR", file=sys.stderr)
        return 2
    programs = find_programs(sys.argv[1], ("mardle", "quenda-registryd", "quenda-demo"))
    with tempfile.TemporaryDirectory(prefix="quenda-order.") as folder:
        rig = Rig(programs, folder)
        try:
            profiles = []
            for index, call in enumerate(CALLS):
                profile = os.path.join(folder, f"callgrind.{index}.out")
                subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no",
                                "--compress-strings=no", "--compress-pos=no",
                                f"--callgrind-out-file={profile}", programs["mardle"], *call],
                               env=rig.env, check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                profiles.append(executed_functions(profile))
        finally:
            rig.close()
    functions = set(program_functions(programs["mardle"]))
    names = []
    seen = set()
    # What callgrind misses goes with the call by code, before what a call by name adds.
    for index, profiled in enumerate(profiles):
        extra = (*(UNSEEN_START if index == 0 else ()), *wide_variants(profiled, functions))
        for name in (*profiled, *extra):
            if name not in seen and (name in functions or name in profiled):
                seen.add(name)
                names.append(name)
    with open(OUTPUT, "w") as output:
        output.write(HEADER)
        output.writelines(name + "\n" for name in names)
    print(f"{len(names)} functions written to {os.path.normpath(OUTPUT)}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RigError, subprocess.CalledProcessError, OSError) as error:
        print(f"order_call_path: {error}", file=sys.stderr)
        sys.exit(1)
