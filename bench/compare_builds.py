#!/usr/bin/env python3
"""Compares two builds' programs figure by figure in one interleaved run.

Every figure is sampled once per iteration for each build, and the order of the (figure, build)
pairs is shuffled in every iteration, so a slow stretch of the machine falls on both builds
alike. Each build runs its own programs (mardle, quenda-registryd, quenda-demo,
quenda-session) and its own call_loop_client, so the client's runtime is measured too. The
table gives each figure's median for both builds, their ratio and the bound that applies.
The flood figures have another user (nobody, when run as root) flood a registry of 19,000 names
with the registry_flood_bench found beside the probe, the same flooder for both builds.
The neutral-client figures run the wire_loop_client found there too, one program for both
builds, which speaks the wire itself with plain blocking reads: what they show is the servers'
work, with no client runtime's waiting to help or hurt. Once per build, after the iterations:
the registry's peak memory with 100,000 names, registered and then through one listing, and
the demo's threads 15 s after a burst of 64 clients (workers that idle that long should end).
One figure has a `mardle monitor demo` follow the demo while 16 clients call it, over the
same run without. The event figures (bench/event_figures.py) run each build's event_source and
event_peer where it has them (a build older than one-way calls has none: its column shows
"new").

  compare_builds.py --new DIR --baseline DIR --probe PEAK_MEMORY_PROBE [--label REF]
                    [--iterations N] [--quick] [--only KEY,...]

--only samples just the figures of those keys (the keys of the table in main(), such as
wire16,wire16_cpu,wire64,wire64_cpu), and shows only their rows: more rounds of a few
figures in the same time.

DIR is a build folder; the programs are found in it by name. Exit status 0 when every bound
holds, 1 when one does not or a figure could not be taken, 2 for a bad command line.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from process_rig import (NAMES_PER_DEMO, START_PATIENCE_S, Rig, RigError, fail,  # noqa: E402
                         find_programs, pinned, read_line_until, stop)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from event_figures import deliveries, latencies, median_and_p99, start_source  # noqa: E402

PROGRAMS = ("mardle", "quenda-registryd", "quenda-demo", "quenda-session", "call_loop_client")
EVENT_PROGRAMS = ("event_source", "event_peer")


def proc_cpu_seconds(pid):
    """CPU time of pid, its ended threads included. Live threads count in nanoseconds (the
    scheduler's run time). The time of threads that have ended is kept only in the process's
    utime and stime of /proc/PID/stat, in clock ticks: a server that ends a thread when its
    client goes (a thread per connection) would otherwise seem to have spent nothing on it.
    Those ticks are the process's whole run time, cut down to ticks (at most two short), so the
    larger of the two readings is within two ticks of the truth. The live threads' own tick
    counts are no help: each is cut down on its own, and a difference against their sum was off
    by up to a tick per thread: about 0.2 s too many for the demo's thirty threads in a run of
    16 clients, a third more than they spent."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    process_seconds = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    live_ns = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                live_ns += int(schedstat.read().split()[0])
        except FileNotFoundError:
            pass
    return max(live_ns / 1e9, process_seconds)


def proc_context_switches(pid):
    """Voluntary and involuntary context switches summed over pid's live threads."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


def proc_memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    fail(f"no {field} for pid {pid}")


def run_clients(rig, clients, calls, pin_client=True, client=None):
    """clients client processes (the rig's call_loop_client unless client names another of
    its output) making `calls` calls each from one common start.
    Gives calls/s over the span from the first start to the last end, the p99 latency (us),
    the mean time per call of a single client (us), CPU seconds per 100,000 calls and CPUs
    kept busy (clients' loops, the demo and the registry together), and the demo's context
    switches per call and CPU seconds per 100,000 calls. Clients are pinned where the rig's
    servers are, unless pin_client is false."""
    argv = pinned([client or rig.programs["call_loop_client"], str(calls)],
                  rig.client_cpu if pin_client else None)
    children = [subprocess.Popen(argv, env=rig.env, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                for _ in range(clients)]
    try:
        for child in children:
            if not read_line_until(child.stdout, "ready", START_PATIENCE_S):
                fail(f"a call_loop_client did not get ready ({clients} clients)")
        server_cpu = sum(proc_cpu_seconds(pid) for pid in rig.server_pids())
        switches = proc_context_switches(rig.demo.pid)
        for child in children:
            child.stdin.write("g")
            child.stdin.close()
        outputs = [child.stdout.read() for child in children]
        if any(child.wait() != 0 for child in children):
            fail(f"a call_loop_client failed ({clients} clients)")
        server_cpu = sum(proc_cpu_seconds(pid) for pid in rig.server_pids()) - server_cpu
        switches = proc_context_switches(rig.demo.pid) - switches
    finally:
        for child in children:
            stop(child)
    starts, ends, client_cpu, latencies = [], [], 0.0, []
    for output in outputs:
        lines = output.split()
        starts.append(int(lines[0]))
        ends.append(int(lines[1]))
        client_cpu += int(lines[2]) / 1e9
        latencies.extend(int(value) for value in lines[3:])
    if len(latencies) != clients * calls:
        fail(f"{len(latencies)} latencies from {clients} x {calls} calls")
    wall = (max(ends) - min(starts)) / 1e9
    latencies.sort()
    total = clients * calls
    return {
        "calls_per_s": total / wall,
        "p99_us": latencies[min(total - 1, int(total * 0.99))] / 1e3,
        "us_per_call": wall * 1e6 / calls if clients == 1 else None,
        "cpu_per_100k": (client_cpu + server_cpu) * 1e5 / total,
        "cpus_busy": (client_cpu + server_cpu) / wall,
        "switches_per_call": switches / total,
        "server_cpu_per_100k": server_cpu * 1e5 / total,
        "server_us_per_call": server_cpu * 1e6 / total,
    }


# A monitor shows a call within this long of its start, or its build traces no calls.
MONITOR_PATIENCE_S = 10


def start_monitor(rig, log_path):
    """A mardle monitor of the rig's demo, writing its lines to log_path (as to a file a person
    reads later), once it shows a call: the call is made again until one is shown, as a monitor
    cannot say when it is attached. None for a build whose demo reports no calls."""
    with open(log_path, "w") as log:
        monitor = subprocess.Popen([rig.programs["mardle"], "monitor", "demo"], env=rig.env,
                                   stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.DEVNULL)
    call = [rig.programs["mardle"], "call", "demo", "1", "i32", "7"]
    deadline = time.monotonic() + MONITOR_PATIENCE_S
    while time.monotonic() < deadline and monitor.poll() is None:
        subprocess.run(call, env=rig.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        time.sleep(0.05)
        with open(log_path) as lines:
            if " call demo " in lines.read():
                return monitor
    stop(monitor)
    return None


def wait_until_idle(pids, quiet_s=0.2, patience_s=30.0):
    """Waits until the processes pids spend (almost) no CPU over quiet_s, at most patience_s.
    A registry keeps working through the connections a flood left it after the flooder has
    gone; the next sampling, perhaps of the other build, must not run beside that work."""
    deadline = time.monotonic() + patience_s
    while time.monotonic() < deadline:
        before = sum(proc_cpu_seconds(pid) for pid in pids)
        time.sleep(quiet_s)
        if sum(proc_cpu_seconds(pid) for pid in pids) - before < 0.05 * quiet_s:
            return


def time_process(argv, env, runs, check=None):
    """Mean wall milliseconds of a whole process over runs; check(stdout) must hold."""
    total = 0.0
    for _ in range(runs):
        before = time.monotonic()
        result = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        total += time.monotonic() - before
        if result.returncode != 0 or (check is not None and not check(result.stdout)):
            fail(f"{' '.join(argv)} ended with {result.returncode}: {result.stderr.strip()}")
    return total * 1e3 / runs


# Under a flood a build may take minutes per listing; past this an attempt counts as failed,
# so that a slow baseline bounds the run's length rather than making it endless.
FLOODED_ATTEMPT_LIMIT_S = 3
# The flood figures are taken in this many of the iterations only: each costs a minute or more
# against a registry that the flood slows down.
FLOODED_ITERATIONS = 2


def time_attempt(argv, env):
    """Wall milliseconds of one whole process, and whether it ended with status 0: under a
    flood a build may fail to answer, which is a figure of its own, not a broken run. The limit
    is a timer that kills the process: a wait with a timeout would poll for its end in sleeps
    of half a millisecond and more, and on a machine the flood keeps busy each of those sleeps
    may overrun by more, which would be timed as the process's own."""
    before = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    limit = threading.Timer(FLOODED_ATTEMPT_LIMIT_S, child.kill)
    limit.start()
    try:
        child.communicate()
    finally:
        limit.cancel()
    elapsed = (time.monotonic() - before) * 1e3
    if elapsed >= FLOODED_ATTEMPT_LIMIT_S * 1e3:
        return FLOODED_ATTEMPT_LIMIT_S * 1e3, False
    return elapsed, child.returncode == 0


def listing_is_whole(names):
    """A listing holds a line for each name (and a heading)."""
    return lambda out: out.count("\n") >= names


class Figure:
    """One row: a name, a unit, which way is better, and a bound that is either on the
    ratio new/baseline ("ratio") or on the new build's own value ("value")."""

    def __init__(self, name, unit, lower_is_better=True, bound=None, bound_on="ratio"):
        self.name, self.unit = name, unit
        self.lower_is_better, self.bound, self.bound_on = lower_is_better, bound, bound_on
        self.samples = {}
        self.new_only = False

    def add(self, build, value):
        self.samples.setdefault(build, []).append(value)

    def median(self, build):
        values = self.samples.get(build)
        return statistics.median(values) if values else None

    def row(self, builds):
        new, base = (self.median(build) for build in builds)
        ratio = new / base if new is not None and base else None
        verdict, bound_text = "info", ""
        if self.bound is not None:
            judged = ratio if self.bound_on == "ratio" else new
            sign = "<=" if self.lower_is_better else ">="
            bound_text = f"{sign} {self.bound:g}{'x' if self.bound_on == 'ratio' else ''}"
            if judged is None:
                verdict = "FAIL"
            else:
                holds = judged <= self.bound if self.lower_is_better else judged >= self.bound
                verdict = "PASS" if holds else "FAIL"

        def show(value):
            return "-" if value is None else f"{value:.4g}"

        # A figure the baseline lacks (not one it failed to give) is new.
        base_text = "new" if base is None and new is not None and self.new_only else show(base)
        return (f"{self.name + ' (' + self.unit + ')':<66} {show(new):>10} {base_text:>10} "
                f"{'-' if ratio is None else f'{ratio:.3f}x':>9} {bound_text:>9}  {verdict}")


# A table of 100,000 names is more than one user may register by default (half the total);
# these limits let the demos' one user register them all, in every build that has them.
SCALE_REGISTRY_ARGS = ("--max-names", "400000", "--max-user-names", "200000")
# Five demos of 20,000 names each (a demo registers at most 20,004).
SCALE_DEMOS = 5
SCALE_NAMES = 100_000
# How long the demo's workers have had to end when its threads are counted.
IDLE_AFTER_BURST_S = 15


def at_scale(builds, programs, folder, figures, calls):
    """The figures taken once per build, with nothing else running: the registry's peak
    memory at 100,000 names, registered and then through one listing; then the demo's
    threads 15 s after a burst of 64 clients, the builds' bursts one after the other and
    their waits overlapping."""
    for build in builds:
        path = os.path.join(folder, f"{build}-scale".replace("/", "_"))
        os.mkdir(path)
        try:
            rig = Rig(programs[build], path, many=SCALE_NAMES // SCALE_DEMOS - NAMES_PER_DEMO,
                      registry_args=SCALE_REGISTRY_ARGS)
        except RigError as error:
            # A build older than these limits: its row stays empty, the others are taken.
            print(f"compare: {build}: no figures at 100,000 names: {error}", file=sys.stderr)
            continue
        try:
            for demo in range(1, SCALE_DEMOS):
                rig.add_demo(SCALE_NAMES // SCALE_DEMOS - NAMES_PER_DEMO, f"scale{demo}.")
            figures["mem_registry_100k"].add(build, proc_memory_kib(rig.registry.pid, "VmHWM"))
            time_process([programs[build]["mardle"], "list"], rig.env, 1,
                         listing_is_whole(SCALE_NAMES))
            figures["mem_registry_100k_list"].add(build,
                                                  proc_memory_kib(rig.registry.pid, "VmHWM"))
        except RigError as error:
            print(f"compare: {build}: no figures at 100,000 names: {error}", file=sys.stderr)
        finally:
            rig.close()
    burst_rigs, burst_ends = {}, {}
    try:
        for build in builds:
            path = os.path.join(folder, f"{build}-burst".replace("/", "_"))
            os.mkdir(path)
            burst_rigs[build] = Rig(programs[build], path)
            run_clients(burst_rigs[build], 64, calls)
            burst_ends[build] = time.monotonic()
        for build in builds:
            time.sleep(max(0.0, burst_ends[build] + IDLE_AFTER_BURST_S - time.monotonic()))
            pid = burst_rigs[build].demo.pid
            figures["threads_after_burst"].add(build, len(os.listdir(f"/proc/{pid}/task")))
    finally:
        for rig in burst_rigs.values():
            rig.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--new", required=True)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--probe", required=True, help="the peak_memory_probe program")
    parser.add_argument("--label", default="baseline")
    parser.add_argument("--iterations", type=int)
    parser.add_argument("--quick", action="store_true", help="a smoke run, not figures to quote")
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--only", help="figure keys, comma-separated: sample only these")
    try:
        options = parser.parse_args()
    except SystemExit as exit_:
        return 2 if exit_.code else 0
    quick = options.quick
    iterations = options.iterations or (2 if quick else 7)
    one_client_calls = 5_000 if quick else 20_000
    calls_16 = 1_000 if quick else 5_000
    calls_64 = 300 if quick else 1_500
    short_runs = 3 if quick else 10
    event_count = 2_000 if quick else 10_000
    event_adds = 100 if quick else 300
    builds = ("new", options.label)
    random.seed(options.seed)

    figures = {key: Figure(*spec) for key, spec in {
        "rt": ("round trip, 1 client, all CPUs", "us", True, 1.1),
        "rt_pinned": ("round trip, 1 client, one CPU (started pinned)", "us", True, 1.1),
        "cps16": ("16 client processes, calls/s", "calls/s", False, 1.0),
        "p99_16": ("16 client processes, p99", "us"),
        "cps16_monitored": ("16 client processes, calls/s, `mardle monitor demo` attached",
                            "calls/s"),
        "monitored": ("16 client processes, calls/s with a monitor attached / without", "x",
                      False, 0.9, "value"),
        "cps64": ("64 client processes, calls/s", "calls/s", False, 1.0),
        "p99_64": ("64 client processes, p99", "us"),
        "cpu1": ("CPU seconds per 100,000 calls, 1 client", "s"),
        "cpu16": ("CPU seconds per 100,000 calls, 16 clients", "s", True, 1.0),
        "busy": ("CPUs busy, 1 looping client", "CPUs", True, 1.2, "value"),
        "moved": ("demo switches per call, moved to one CPU after start", "switches",
                  True, 1.1, "value"),
        "moved_cpu": ("servers' CPU seconds per 100,000 calls, moved, client beside", "s"),
        "moved_free": ("demo switches per call, moved, client on any CPU", "switches"),
        "moved_free_cpu": ("servers' CPU seconds per 100,000 calls, moved, client free", "s"),
        "pinned_switches": ("demo switches per call, started on one CPU", "switches"),
        "list1k": ("mardle list, 1,000 names, whole process", "ms", True, 1.0),
        "list10k": ("mardle list, 10,000 names, whole process", "ms"),
        "call": ("mardle call demo 1 i32 7, whole process", "ms"),
        "session": ("quenda-session -- true, whole process", "ms"),
        # Another user floods a registry of 19,000 names (registry_flood_bench --flood).
        "churn_check": ("mardle check demo, connect-ask-close flood, median", "ms", True, 5,
                        "value"),
        "churn_p99": ("mardle check demo, connect-ask-close flood, p99", "ms", True, 50,
                      "value"),
        "churn_list": ("mardle list, connect-ask-close flood / quiet", "x", True, 2, "value"),
        "churn_failed": ("mardle check and list that failed, connect-ask-close flood", "%"),
        "hold_check": ("mardle check demo, 4,000 held connections x 15 lists, median", "ms",
                       True, 5, "value"),
        "hold_p99": ("mardle check demo, 4,000 held connections x 15 lists, p99", "ms", True,
                     50, "value"),
        "hold_list": ("mardle list, 4,000 held connections x 15 lists / quiet", "x", True, 2,
                      "value"),
        "hold_failed": ("mardle check and list that failed, 4,000 held connections", "%"),
        "mem_call": ("peak memory, one mardle call", "KiB", True, 900, "value"),
        "mem_registry": ("peak memory, quenda-registryd with 10,000 names", "KiB", True, 1.0),
        "mem_demo_peak": ("peak memory, quenda-demo with 10,000 objects", "KiB"),
        "mem_demo": ("quenda-demo memory per object (1,000 to 10,000)", "KiB", True, 0.25,
                     "value"),
        # The neutral client (wire_loop_client): plain blocking frames, one program for both.
        "wire16": ("16 neutral clients (blocking wire), calls/s", "calls/s", False, 1.0),
        "wire16_cpu": ("servers' CPU per call, 16 neutral clients", "us", True, 1.0),
        "wire64": ("64 neutral clients (blocking wire), calls/s", "calls/s", False, 1.0),
        "wire64_cpu": ("servers' CPU per call, 64 neutral clients", "us", True, 1.0),
        # Once per build, after the iterations (at_scale).
        "mem_registry_100k": ("peak memory, quenda-registryd with 100,000 names", "KiB"),
        "mem_registry_100k_list": ("peak memory, quenda-registryd, 100,000 names, one listing",
                                   "KiB", True, 1.0),
        "threads_after_burst": ("quenda-demo threads 15 s after a burst of 64 clients",
                                "threads", True, 24, "value"),
        # One-way calls from bench/event_source.cc to event_peer listener processes.
        "events1": ("one-way events delivered/s, 1 listener", "events/s", False),
        "events16": ("one-way events delivered/s, 16 listeners", "events/s", False),
        "event_median": ("add to the listener's event, median", "us"),
        "event_p99": ("add to the listener's event, p99", "us"),
    }.items()}
    event_keys = ("events1", "events16", "event_median", "event_p99")
    scale_keys = {"mem_registry_100k", "mem_registry_100k_list", "threads_after_burst"}
    only = set(options.only.split(",")) if options.only else None
    if only is not None and not only <= figures.keys():
        print(f"compare: no figure {', '.join(sorted(only - figures.keys()))}", file=sys.stderr)
        return 2

    folder = tempfile.mkdtemp(prefix="quenda-compare.")
    rigs = []
    status = 0
    try:
        programs = {builds[0]: find_programs(options.new, PROGRAMS),
                    builds[1]: find_programs(options.baseline, PROGRAMS)}
        event_programs = {}
        for build, build_dir in zip(builds, (options.new, options.baseline)):
            try:
                event_programs[build] = find_programs(build_dir, EVENT_PROGRAMS)
            except RigError:
                for key in event_keys:
                    figures[key].new_only = True
        setups = {}
        for build in builds:
            def rig(name, **settings):
                path = os.path.join(folder, f"{build}-{name}".replace("/", "_"))
                os.mkdir(path)
                rigs.append(Rig(programs[build], path, **settings))
                return rigs[-1]
            setups[build] = {
                "all": rig("all"),
                "pinned": rig("pinned", placement="pinned"),
                "moved": rig("moved", placement="moved"),
                "list1k": rig("list1k", many=1_000 - NAMES_PER_DEMO),
                "list10k": rig("list10k", many=10_000 - NAMES_PER_DEMO),
                "flood": rig("flood", many=19_000 - NAMES_PER_DEMO),
            }
        event_sources = {}
        for build in event_programs:
            rig_ = setups[build]["all"]
            event_sources[build] = start_source(
                [event_programs[build]["event_source"]], rig_.env,
                os.path.join(folder, f"{build}-event_source.err".replace("/", "_")))
            rig_.processes.append(event_sources[build])
        session_env = {}
        for build in builds:
            registryd_dir = os.path.dirname(programs[build]["quenda-registryd"])
            session_env[build] = dict(os.environ, PATH=registryd_dir + ":" + os.environ["PATH"])
            session_env[build].pop("QUENDA_REGISTRY", None)

        def client_runs(rig_name, clients, calls, taken, pin_client=True, client=None):
            """A sampling: one run_clients on a rig; taken maps figure keys to its results."""
            def sample(build):
                run = run_clients(setups[build][rig_name], clients, calls, pin_client, client)
                for key, result in taken.items():
                    figures[key].add(build, run[result])
            sample.keys = set(taken)
            return sample

        def monitored(build):
            """16 clients with a monitor of the demo attached and without, four runs in the
            order ABBA or BAAB, so that a drift of the machine's speed falls on both sides
            alike: the figure is the ratio of the two sides' calls/s. A build that traces no
            calls has no sample."""
            rig = setups[build]["all"]
            log = os.path.join(folder, f"{build}-monitor.log".replace("/", "_"))
            rates = {False: [], True: []}
            monitor = None
            try:
                for attached in random.choice(((False, True, True, False),
                                               (True, False, False, True))):
                    if attached and monitor is None:
                        monitor = start_monitor(rig, log)
                        if monitor is None:
                            return
                    elif not attached and monitor is not None:
                        stop(monitor)
                        monitor = None
                    rates[attached].append(run_clients(rig, 16, calls_16)["calls_per_s"])
            finally:
                if monitor is not None:
                    stop(monitor)
            figures["cps16_monitored"].add(build, statistics.mean(rates[True]))
            figures["monitored"].add(build, sum(rates[True]) / sum(rates[False]))

        def process_runs(key, argv_of, env_of, runs, check=None):
            def sample(build):
                figures[key].add(build, time_process(argv_of(programs[build]), env_of(build),
                                                     runs, check))
            sample.keys = {key}
            return sample

        def call_peak(build):
            result = subprocess.run(
                [options.probe, programs[build]["mardle"], "call", "demo", "1", "i32", "7"],
                env=setups[build]["all"].env, capture_output=True, text=True, check=True)
            peak, exit_status = (int(word) for word in result.stdout.split())
            if exit_status != 0:
                fail(f"mardle call under the probe ended with {exit_status}")
            figures["mem_call"].add(build, peak)

        # The flooder runs as nobody when this runs as root, so that it is another user.
        os.chmod(folder, 0o755)
        for build in builds:
            os.chmod(os.path.dirname(setups[build]["flood"].socket), 0o755)
        flooder = os.path.join(os.path.dirname(options.probe), "registry_flood_bench")
        wire_client = os.path.join(os.path.dirname(options.probe), "wire_loop_client")
        flood_checks = 20 if quick else 40

        def flooded(kind):
            def sample(build):
                env = setups[build]["flood"].env
                check = [programs[build]["mardle"], "check", "demo"]
                listing = [programs[build]["mardle"], "list"]
                quiet_list = time_process(listing, env, 3)
                flood = subprocess.Popen([flooder, "--flood", kind, setups[build]["flood"].socket])
                try:
                    time.sleep(0.5)  # let the flood build up
                    # A failed check or list counts with the time it took to fail, and is
                    # counted apart: a registry that turns users away is not a fast one.
                    attempts = [time_attempt(check, env) for _ in range(flood_checks)]
                    listings = [time_attempt(listing, env) for _ in range(3)]
                    times = sorted(ms for ms, _ in attempts)
                    figures[kind + "_check"].add(build, statistics.median(times))
                    figures[kind + "_p99"].add(build, times[int(0.99 * (len(times) - 1))])
                    figures[kind + "_list"].add(
                        build, statistics.mean(ms for ms, _ in listings) / quiet_list)
                    failed = sum(not ok for _, ok in attempts + listings)
                    figures[kind + "_failed"].add(build, 100.0 * failed / len(attempts + listings))
                finally:
                    flood.kill()
                    flood.wait()
                    wait_until_idle(setups[build]["flood"].server_pids())
            sample.keys = {kind + suffix for suffix in ("_check", "_p99", "_list", "_failed")}
            return sample

        def events(build):
            """Events delivered/s to 1 and to 16 listeners and the add-to-event times, for a
            build that has the event programs."""
            if build not in event_programs:
                return
            peer, env = event_programs[build]["event_peer"], setups[build]["all"].env
            figures["events1"].add(build, deliveries(peer, env, 1, event_count)[0])
            figures["events16"].add(build, deliveries(peer, env, 16, event_count)[0])
            median, p99 = median_and_p99(latencies(peer, env, event_adds))
            figures["event_median"].add(build, median)
            figures["event_p99"].add(build, p99)

        def rig_env(rig_name):
            return lambda build: setups[build][rig_name].env

        # What one iteration samples for each build, in an order shuffled every time.
        samplings = [
            client_runs("all", 1, one_client_calls,
                        {"rt": "us_per_call", "cpu1": "cpu_per_100k", "busy": "cpus_busy"}),
            client_runs("pinned", 1, one_client_calls,
                        {"rt_pinned": "us_per_call", "pinned_switches": "switches_per_call"}),
            client_runs("moved", 1, one_client_calls,
                        {"moved": "switches_per_call", "moved_cpu": "server_cpu_per_100k"}),
            client_runs("moved", 1, one_client_calls,
                        {"moved_free": "switches_per_call",
                         "moved_free_cpu": "server_cpu_per_100k"}, pin_client=False),
            client_runs("all", 16, calls_16,
                        {"cps16": "calls_per_s", "p99_16": "p99_us", "cpu16": "cpu_per_100k"}),
            client_runs("all", 64, calls_64, {"cps64": "calls_per_s", "p99_64": "p99_us"}),
            monitored,
            client_runs("all", 16, calls_16,
                        {"wire16": "calls_per_s", "wire16_cpu": "server_us_per_call"},
                        client=wire_client),
            client_runs("all", 64, calls_64,
                        {"wire64": "calls_per_s", "wire64_cpu": "server_us_per_call"},
                        client=wire_client),
            process_runs("list1k", lambda prog: [prog["mardle"], "list"], rig_env("list1k"),
                         short_runs, listing_is_whole(1_000)),
            process_runs("list10k", lambda prog: [prog["mardle"], "list"], rig_env("list10k"),
                         max(1, short_runs // 5), listing_is_whole(10_000)),
            process_runs("call", lambda prog: [prog["mardle"], "call", "demo", "1", "i32", "7"],
                         rig_env("all"), short_runs),
            process_runs("session", lambda prog: [prog["quenda-session"], "--", "true"],
                         lambda build: session_env[build], short_runs),
            call_peak,
            events,
        ]
        monitored.keys = {"cps16_monitored", "monitored"}
        call_peak.keys = {"mem_call"}
        events.keys = set(event_keys)
        flood_samplings = [flooded("churn"), flooded("hold")]
        samplings += flood_samplings
        if only is not None:
            samplings = [sample for sample in samplings if sample.keys & only]
        started = time.monotonic()
        for iteration in range(iterations):
            pairs = [(sample, build) for sample in samplings for build in builds]
            random.shuffle(pairs)
            for sample, build in pairs:
                if sample in flood_samplings and iteration >= FLOODED_ITERATIONS:
                    continue
                sample(build)
            print(f"compare: iteration {iteration + 1} of {iterations} done "
                  f"({time.monotonic() - started:.0f} s)", file=sys.stderr, flush=True)
        # Memory the processes hold after the whole run. An object's cost is taken between
        # the two demos that served the same listings, so their other memory is alike.
        for build in builds:
            big, small = setups[build]["list10k"], setups[build]["list1k"]
            figures["mem_registry"].add(build, proc_memory_kib(big.registry.pid, "VmHWM"))
            figures["mem_demo_peak"].add(build, proc_memory_kib(big.demo.pid, "VmHWM"))
            grown = (proc_memory_kib(big.demo.pid, "VmRSS") -
                     proc_memory_kib(small.demo.pid, "VmRSS"))
            figures["mem_demo"].add(build, grown / (big.names - small.names))
        for rig_ in rigs:
            rig_.close()
        rigs.clear()
        if only is None or only & scale_keys:
            at_scale(builds, programs, folder, figures, calls_64)
            print(f"compare: the figures at scale done ({time.monotonic() - started:.0f} s)",
                  file=sys.stderr, flush=True)
    except (RigError, OSError, subprocess.CalledProcessError, ValueError) as error:
        print(f"compare: {error}", file=sys.stderr)
        status = 1
    finally:
        for rig_ in rigs:
            rig_.close()
        shutil.rmtree(folder, ignore_errors=True)

    print(f"{'figure (unit), median of ' + str(iterations) + ' iterations':<66} "
          f"{builds[0]:>10} {builds[1][:10]:>10} {'ratio':>9} {'bound':>9}  verdict")
    for key, figure in figures.items():
        if only is not None and key not in only:
            continue
        line = figure.row(builds)
        print(line)
        if line.endswith("FAIL"):
            status = 1
    print(f"(order shuffled with seed {options.seed}; CPUs allowed: "
          f"{len(os.sched_getaffinity(0))})")
    return status


if __name__ == "__main__":
    sys.exit(main())
