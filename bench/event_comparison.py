#!/usr/bin/env python3
"""Events beside D-Bus, from one run: a source's one-way calls to 1 and to 16 listener
processes (bench/event_source.cc, bench/event_peer.cc over a private quenda-registryd) and an
sd-bus service's signal to 1 and to 16 subscribers with a match rule (bench/dbus_event_source.cc,
bench/dbus_event_peer.cc over a private dbus-broker), with the time from an add call to the
listener's event on both. The bounds: ours delivers at least 5x D-Bus's events per second at
1 and at 16 listeners, and its median add-to-event time is at most a fifth of D-Bus's. Beside
them, the kernel's floor under that time: the same two wake-ups by plain blocking reads on bare
sockets, with nothing of either system on the path (bench/raw_event_path.cc).

  bench/event_comparison.py BUILD_DIR [--table FILE] [--quick]

dbus-broker is started without systemd: its launcher gets the listening socket as systemd would
pass it, in a mount namespace of its own where /run/systemd/journal/socket is a socket this
script drains (the launcher will not start without a journal to log to). Where that cannot
run, a private dbus-daemon takes its place and the rows say so. Without libsystemd-dev (no
D-Bus programs built), dbus-broker and dbus-daemon, the D-Bus side is skipped with its reason
and the bounds are not judged. Exit status 0 when every judged bound holds.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from event_figures import deliveries, latencies, median_and_p99, start_source  # noqa: E402
from process_rig import (START_PATIENCE_S, RigError, find_programs,  # noqa: E402
                         read_line_until, stop)

ROW = "%-64s %14s %14s  %s"
LISTENER_COUNTS = (1, 16)

# Inside the namespace: a private /run/systemd whose journal socket is the one this script
# bound, then the launcher with the bus socket as fd 3 (systemd's LISTEN_FDS convention). The
# launcher connects to the bus it serves as the user's bus, and needs a runtime folder.
BROKER_SCRIPT = r"""
set -e
mount -t tmpfs quenda-bench /run/systemd
mkdir /run/systemd/journal
mount --bind "$1" /run/systemd/journal
if [[ $4 != 3 ]]; then exec 3<&"$4"; listening=$4; exec {listening}<&-; fi
export LISTEN_PID=$$ LISTEN_FDS=1 XDG_RUNTIME_DIR="$2" DBUS_SESSION_BUS_ADDRESS="$3"
exec dbus-broker-launch --scope user
"""


class Bus:
    """A private message bus on a socket in folder: dbus-broker if it runs here, else
    dbus-daemon. kind says which; None when neither could be started."""

    def __init__(self, folder):
        self.processes, self.kind = [], None
        self.path = os.path.join(folder, "bus")
        self.address = "unix:path=" + self.path
        if shutil.which("dbus-broker-launch") and shutil.which("unshare"):
            self._broker(folder)
        if self.kind is None and shutil.which("dbus-daemon"):
            print("event comparison: dbus-broker could not be started here (is dbus-broker "
                  "installed, may this user unshare a mount namespace?): dbus-daemon instead",
                  file=sys.stderr)
            self._daemon()

    def _broker(self, folder):
        journal_dir = os.path.join(folder, "journal")
        os.mkdir(journal_dir)
        self.journal = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.journal.bind(os.path.join(journal_dir, "socket"))
        # The launcher's and the broker's log lines are read and dropped.
        threading.Thread(target=self._drain, daemon=True).start()
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.path)
        listener.listen(256)
        try:
            broker = subprocess.Popen(
                ["unshare", "--mount", "--propagation", "private", "bash", "-c", BROKER_SCRIPT,
                 "bash", journal_dir, folder, self.address, str(listener.fileno())],
                pass_fds=(listener.fileno(),), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(folder, "broker.err"), "w"))
        finally:
            listener.close()
        self.processes.append(broker)
        if self._answers():
            self.kind = "dbus-broker"
        else:
            stop(broker)
            self.processes.remove(broker)
            os.unlink(self.path)

    def _drain(self):
        while True:
            try:
                self.journal.recv(1 << 16)
            except OSError:
                return

    def _daemon(self):
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                   "--address=" + self.address], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(daemon)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.path) and time.monotonic() < deadline:
            time.sleep(0.01)
        if self._answers():
            self.kind = "dbus-daemon"

    def _answers(self):
        """Whether the bus answers a ListNames (busctl), within a few seconds."""
        if shutil.which("busctl") is None:
            time.sleep(1)
            return any(process.poll() is None for process in self.processes)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                done = subprocess.run(["busctl", "--address=" + self.address, "list",
                                       "--no-pager"], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL, timeout=5)
                if done.returncode == 0:
                    return True
            except subprocess.TimeoutExpired:
                pass
            if all(process.poll() is not None for process in self.processes):
                return False
            time.sleep(0.1)
        return False

    def close(self):
        for process in reversed(self.processes):
            stop(process)
        if hasattr(self, "journal"):
            self.journal.close()


def measure(peer, env, events, adds, runs):
    """The figures of one system: delivered/s at each listener count (the median of runs),
    the share of events lost there, and the add-to-event median and p99 (us)."""
    figures = {}
    for listeners in LISTENER_COUNTS:
        samples = sorted(deliveries(peer, env, listeners, events) for _ in range(runs))
        rate, lost = samples[len(samples) // 2]
        figures[listeners] = (rate, lost)
    times = []
    for _ in range(runs):
        times += latencies(peer, env, adds)
    figures["latency"] = median_and_p99(times)
    return figures


def ours(build_dir, folder, events, adds, runs):
    programs = find_programs(build_dir, ("quenda-registryd", "event_source", "event_peer"))
    registry_socket = os.path.join(folder, "registry")
    ready_read, ready_write = os.pipe()
    registry = subprocess.Popen([programs["quenda-registryd"], "--socket", registry_socket,
                                 "--ready-fd", str(ready_write)], pass_fds=[ready_write],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(folder, "registryd.err"), "w"))
    os.close(ready_write)
    source = None
    try:
        with os.fdopen(ready_read) as ready:
            if not read_line_until(ready, "ready", START_PATIENCE_S):
                raise RigError("quenda-registryd did not get ready")
        env = dict(os.environ, QUENDA_REGISTRY=registry_socket)
        source = start_source([programs["event_source"]], env,
                              os.path.join(folder, "event_source.err"))
        return measure(programs["event_peer"], env, events, adds, runs)
    finally:
        if source is not None:
            stop(source)
        stop(registry)


def raw_floor(build_dir, adds):
    """The median and p99 (us) of raw_event_path's adds: the add-to-event path by bare sockets."""
    program = find_programs(build_dir, ("raw_event_path",))["raw_event_path"]
    done = subprocess.run([program, str(adds)], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=START_PATIENCE_S + adds / 100)
    if done.returncode != 0:
        raise RigError(f"raw_event_path ended with {done.returncode}: {done.stderr.strip()}")
    median, p99 = (float(word) for word in done.stdout.split())
    return median, p99


def dbus(build_dir, folder, events, adds, runs):
    """D-Bus's figures and the bus that gave them, or None and why there are none."""
    try:
        programs = find_programs(build_dir, ("dbus_event_source", "dbus_event_peer"))
    except RigError:
        return None, "the D-Bus programs were not built (package libsystemd-dev)"
    bus = Bus(folder)
    source = None
    try:
        if bus.kind is None:
            return None, "neither dbus-broker nor dbus-daemon could be started here"
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        source = start_source([programs["dbus_event_source"]], env,
                              os.path.join(folder, "dbus_event_source.err"))
        return measure(programs["dbus_event_peer"], env, events, adds, runs), bus.kind
    finally:
        if source is not None:
            stop(source)
        bus.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--table")
    parser.add_argument("--quick", action="store_true", help="a smoke run, not figures to quote")
    options = parser.parse_args()
    events = 5_000 if options.quick else 20_000
    adds = 300 if options.quick else 1_000
    runs = 1 if options.quick else 3
    folder = tempfile.mkdtemp(prefix="quenda-events.")
    try:
        mine = ours(options.build_dir, folder, events, adds, runs)
        floor = raw_floor(options.build_dir, adds * runs)
        theirs, bus = dbus(options.build_dir, folder, events, adds, runs)
    except (RigError, OSError, ValueError, subprocess.SubprocessError) as error:
        print(f"event comparison: {error}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if theirs is None:
        print(f"event comparison: D-Bus side skipped: {bus}; the bounds against it are not "
              "judged")

    rows, status = [], 0

    def row(name, value, bound, verdict):
        nonlocal status
        rows.append(ROW % (name, value, bound, verdict))
        status |= verdict == "FAIL"

    def judge(holds):
        return "info" if theirs is None else "PASS" if holds else "FAIL"

    for listeners in LISTENER_COUNTS:
        rate, lost = mine[listeners]
        other = theirs[listeners][0] if theirs else None
        row(f"one-way events delivered/s, {events:,} to {listeners} listener(s)", f"{rate:,.0f}",
            f">= {5 * other:,.0f}" if other else "-", judge(other and rate >= 5 * other))
        if lost:
            row(f"one-way events lost, {listeners} listener(s)", f"{100 * lost:.2f} %", "-",
                "info")
    median, p99 = mine["latency"]
    other_median, other_p99 = theirs["latency"] if theirs else (None, None)
    row("add to the listener's event, median", f"{median:.1f} us",
        f"<= {other_median / 5:.1f} us" if theirs else "-",
        judge(theirs and median <= other_median / 5))
    row("add to the listener's event, p99", f"{p99:.1f} us",
        f"(D-Bus/{other_p99 / p99:.1f})" if theirs else "-", "info")
    row("the same two wake-ups on bare sockets, blocking reads, median", f"{floor[0]:.1f} us",
        "-", "info")
    row("the same two wake-ups on bare sockets, blocking reads, p99", f"{floor[1]:.1f} us", "-",
        "info")
    if theirs:
        for listeners in LISTENER_COUNTS:
            rate, lost = theirs[listeners]
            row(f"D-Bus signals delivered/s, {bus}, {listeners} subscriber(s)", f"{rate:,.0f}",
                "-", "info")
            if lost:
                row(f"D-Bus signals lost, {bus}, {listeners} subscriber(s)",
                    f"{100 * lost:.2f} %", "-", "info")
        row(f"D-Bus Add to the subscriber's signal, {bus}, median", f"{other_median:.1f} us",
            "-", "info")
        row(f"D-Bus Add to the subscriber's signal, {bus}, p99", f"{other_p99:.1f} us", "-",
            "info")
    print(ROW % ("figure", "value", "bound", "verdict"))
    print("\n".join(rows))
    if options.table:
        with open(options.table, "a") as table:
            table.write("\n".join(rows) + "\n")
    return status


if __name__ == "__main__":
    sys.exit(main())
