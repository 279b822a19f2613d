#!/usr/bin/env python3
"""The peak memory of one `mardle call` of two builds, side by side.

Each build gets a private registry and quenda-demo in a temporary folder (testing/process_rig);
the calls alternate between the builds, so that whatever else the machine does falls on both.
Two figures per call, as `bench/peak_memory_probe --at-exit` reports them: the child's
ru_maxrss (the figure compare_builds.py takes, among many others) and the pages resident as it
exits, which are exact where ru_maxrss may miss a few dozen pages (the probe says why). The
probe's own floor is reported beside them. This is quick enough to run after each change to
what a call loads or touches.

  bench/call_peak.py --new BUILD_DIR --baseline BUILD_DIR --probe PEAK_MEMORY_PROBE [--runs N]
                    [-- MARDLE_ARGUMENT...]     (by default: call demo 1 i32 7)
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from process_rig import Rig, RigError, find_programs  # noqa: E402

CALL = ("call", "demo", "1", "i32", "7")


def figures_of(probe, argv, env, expected_status=0):
    """(ru_maxrss, resident at exit) of one run of argv, in KiB."""
    result = subprocess.run([probe, "--at-exit", *argv], env=env, capture_output=True,
                            text=True, check=True)
    peak, exit_status, at_exit = (int(word) for word in result.stdout.split())
    if exit_status != expected_status:
        raise RigError(f"{' '.join(argv)} under the probe ended with {exit_status}")
    return peak, at_exit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--new", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--probe", required=True, help="the peak_memory_probe program")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("arguments", nargs="*", default=list(CALL))
    options = parser.parse_args()
    call = options.arguments
    names = ("mardle", "quenda-registryd", "quenda-demo")
    builds = {"new": find_programs(options.new, names),
              "baseline": find_programs(options.baseline, names)}
    runs = {build: [] for build in builds}
    with tempfile.TemporaryDirectory(prefix="quenda-call-peak.") as folder:
        rigs = {}
        try:
            for build, programs in builds.items():
                os.mkdir(os.path.join(folder, build))
                rigs[build] = Rig(programs, os.path.join(folder, build))
            for _ in range(options.runs):
                for build, programs in builds.items():
                    runs[build].append(
                        figures_of(options.probe, [programs["mardle"], *call], rigs[build].env))
            # A program that cannot be run: what the forked probe itself leaves in the figure.
            floor, _ = figures_of(options.probe, [os.path.join(folder, "none")], dict(os.environ),
                                  expected_status=127)
        finally:
            for rig in rigs.values():
                rig.close()
    print(f"memory of `mardle {' '.join(call)}`, KiB, {options.runs} alternated runs each")
    print(f"{'build':10} {'figure':18} {'median':>7} {'mean':>7} {'min':>6} {'max':>6}")
    for build, pairs in runs.items():
        for index, figure in enumerate(("ru_maxrss", "resident at exit")):
            values = [pair[index] for pair in pairs]
            print(f"{build:10} {figure:18} {statistics.median(values):7.0f} "
                  f"{statistics.mean(values):7.1f} {min(values):6} {max(values):6}")
    print(f"(the probe's floor, ru_maxrss of a child whose exec failed: {floor} KiB)")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RigError as error:
        print(f"call_peak.py: {error}", file=sys.stderr)
        sys.exit(1)
