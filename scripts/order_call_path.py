#!/usr/bin/env python3
"""Writes cli/call_path_symbols.txt: the functions one `mardle call` runs, in the order the
linker is to lay them out (cli/CMakeLists.txt hands the file to lld).

Why: a process's resident size is mostly the pages of its own image it touches, and the
kernel maps the neighbouring pages of each page it reads in. The few hundred functions of a
call, spread over a megabyte of code, touch nearly every page of it; laid out together they
touch a few dozen. A function the file does not name keeps its place after them, so a stale
file costs memory, never correctness: run this again when the call path changes a lot.

  scripts/order_call_path.py BUILD_DIR     (a release build; needs valgrind)

It starts a private registry and a quenda-demo of that build, runs mardle's call under
callgrind, and stops what it started by its process object (so by pid).
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from process_rig import Rig, RigError, find_programs  # noqa: E402

OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli",
                      "call_path_symbols.txt")
HEADER = """\
# The functions one `mardle call demo 1 i32 7` runs, for lld's --symbol-ordering-file: the
# linker lays them out together, so a call touches few pages of mardle's code. Written by
# scripts/order_call_path.py; a name no longer in the program is ignored.
"""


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


def main():
    if len(sys.argv) != 2:
        print("usage: scripts/order_call_path.py BUILD_DIR", file=sys.stderr)
        return 2
    programs = find_programs(sys.argv[1], ("mardle", "quenda-registryd", "quenda-demo"))
    with tempfile.TemporaryDirectory(prefix="quenda-order.") as folder:
        rig = Rig(programs, folder)
        try:
            profile = os.path.join(folder, "callgrind.out")
            subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no",
                            "--compress-strings=no", "--compress-pos=no",
                            f"--callgrind-out-file={profile}", programs["mardle"], "call",
                            "demo", "1", "i32", "7"],
                           env=rig.env, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            names = executed_functions(profile)
        finally:
            rig.close()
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
