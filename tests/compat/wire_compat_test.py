#!/usr/bin/env python3
"""Runs each build's mardle against the other build's registry and demo services.

  wire_compat_test.py --new DIR --old DIR [--old-label REF]

Both builds' registry and quenda-demo are started, each in a folder of its own. Every command
below is run by both mardles against both sets of servers. A mardle's output against the other
build's servers must equal, byte for byte (standard output, standard error and exit status),
its output against its own build's servers (a listing: on the names both releases' demos serve), and against its own servers every command must
end as expected. Exit status 0 when both pairings pass, 1 with every difference shown when
one does not, 2 for a bad command line.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "testing"))
from process_rig import Rig, RigError, find_programs  # noqa: E402

PROGRAMS = ("mardle", "quenda-registryd", "quenda-demo")
RUN_PATIENCE_S = 60

# Each command and the exit status it must end with against its own build's servers. Only
# services without state, so that a command's answer does not depend on how often it ran.
COMMANDS = [
    (["list"], 0),
    (["check", "demo"], 0),
    (["check", "demo.intent"], 0),
    (["check", "no.such.name"], None),  # fails the same way on both sides; status as its own
    (["call", "demo", "1", "i32", "7"], 0),
    (["call", "demo", "1", "i32", "-2147483648", "s16", "hello", "null", "s16", ""], 0),
    (["call", "demo", "2", "s16", "\u00e9t\u00e9 \u6f22\u5b57", "i32", "0"], 0),
    (["call", "demo.intent", "1", "intent", "action=view", "data=quenda:item/1",
      "launchFlags=16", "categories=alpha,beta"], 0),
    (["call", "demo.intent", "1", "intent"], 0),
    # The store, written from an interface file now, answers as before; nothing here puts.
    (["call", "demo.store", "2", "s16", "absent"], 0),
    (["call", "demo.store", "4"], 0),
    (["call", "no.such.name", "1", "i32", "1"], None),
]

# Commands only this build's mardle has, each with what it must print against the earlier
# registry, which does not know their transactions: one plain line and the status.
NEW_AGAINST_OLD = [
    (["status", "demo"], 10,
     b"mardle: This registry cannot tell who owns a name: it keeps no owner records\n"),
]


def run_mardle(mardle, rig, arguments):
    env = dict(os.environ, QUENDA_REGISTRY=rig.socket, QUENDA_TRANSACTION_TIMEOUT_MS="10000")
    env.pop("NO_COLOR", None)
    result = subprocess.run([mardle] + arguments, env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=RUN_PATIENCE_S)
    return result.returncode, result.stdout, result.stderr


def listed_names(outcome):
    """The names a `mardle list` printed, each line being INDEX, a tab, NAME: [DESCRIPTOR]."""
    return {line.split(b"\t", 1)[1].rsplit(b": [", 1)[0]
            for line in outcome[1].splitlines()[1:] if b"\t" in line}


def comparable(arguments, outcome, shared_names):
    """What must match across releases. A release's demo may serve names the other's does not
    (new services come with new releases), so a listing is compared on the lines of the names
    both demos serve, without their indexes; its count must still agree with its own lines."""
    if arguments != ["list"]:
        return outcome
    status, out, err = outcome
    lines = out.splitlines()
    entries = [line.split(b"\t", 1)[1] for line in lines[1:] if b"\t" in line]
    counted = bool(lines) and lines[0] == b"Found %d services:" % len(entries)
    kept = tuple(entry for entry in entries if entry.rsplit(b": [", 1)[0] in shared_names)
    return status, counted, kept, err


def show(outcome):
    status, out, err = outcome
    return (f"    status {status}\n    stdout {out.decode(errors='replace')!r}\n"
            f"    stderr {err.decode(errors='replace')!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--new", required=True)
    parser.add_argument("--old", required=True)
    parser.add_argument("--old-label", default="old")
    try:
        options = parser.parse_args()
    except SystemExit as exit_:
        return 2 if exit_.code else 0
    builds = {"new": options.new, options.old_label: options.old}
    folder = tempfile.mkdtemp(prefix="quenda-wire-compat.")
    rigs = {}
    failures = []
    try:
        programs = {build: find_programs(path, PROGRAMS) for build, path in builds.items()}
        for build in builds:
            path = os.path.join(folder, build.replace("/", "_"))
            os.mkdir(path)
            rigs[build] = Rig(programs[build], path)
        own_listings = [run_mardle(programs[build]["mardle"], rigs[build], ["list"])
                        for build in builds]
        shared_names = set.intersection(*(listed_names(listing) for listing in own_listings))
        for arguments, expected in COMMANDS:
            command = "mardle " + " ".join(arguments)
            for client in builds:
                own = run_mardle(programs[client]["mardle"], rigs[client], arguments)
                if expected is not None and own[0] != expected:
                    failures.append(f"{client} mardle against its own servers: {command}\n"
                                    f"  must end with {expected}, got:\n{show(own)}")
                for server in builds:
                    if server == client:
                        continue
                    crossed = run_mardle(programs[client]["mardle"], rigs[server], arguments)
                    same = (comparable(arguments, crossed, shared_names) ==
                            comparable(arguments, own, shared_names))
                    verdict = "ok" if same else "DIFFERS"
                    print(f"{verdict:>7}  {client} mardle -> {server} registry and demo: {command}")
                    if not same:
                        failures.append(
                            f"{client} mardle against {server} registry and demo: {command}\n"
                            f"  against its own servers:\n{show(own)}\n"
                            f"  against {server}'s:\n{show(crossed)}")
        for arguments, status, err in NEW_AGAINST_OLD:
            command = "mardle " + " ".join(arguments)
            outcome = run_mardle(programs["new"]["mardle"], rigs[options.old_label], arguments)
            same = outcome == (status, b"", err)
            print(f"{'ok' if same else 'DIFFERS':>7}  new mardle -> {options.old_label} registry: "
                  f"{command}")
            if not same:
                failures.append(f"new mardle against {options.old_label} registry: {command}\n"
                                f"  must end with {status} and {err!r}, got:\n{show(outcome)}")
    except (RigError, OSError, subprocess.TimeoutExpired) as error:
        failures.append(f"the comparison could not run: {error}")
    finally:
        for rig in rigs.values():
            rig.close()
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("\nWIRE COMPATIBILITY BROKEN between this build and "
              f"{options.old_label}:\n\n" + "\n\n".join(failures), file=sys.stderr)
        return 1
    print(f"wire compatibility: both pairings with {options.old_label} pass "
          f"({len(COMMANDS)} commands each)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
