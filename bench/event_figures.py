"""The event figures, taken the same way over either system: one-way calls (or signals)
delivered per second from a source to listener processes, and the time from a client's call
that causes a change to a listener's receiving its event. The programs are a source that
prints "ready" and a peer with the commands listen, add and emit (bench/event_peer.cc and
bench/dbus_event_peer.cc); env tells both where their registry or bus is. Used by
bench/event_comparison.py (beside D-Bus) and bench/compare_builds.py (against a baseline)."""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testing"))
from process_rig import START_PATIENCE_S, fail, read_line_until, stop  # noqa: E402

# A listener prints what it has once none came for 3 s (event_log.h); this is past that.
LISTENER_PATIENCE_S = 60


def start_source(argv, env, log_path):
    """The source process, once it printed "ready"."""
    with open(log_path, "w") as log:
        source = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=log, text=True)
    if not read_line_until(source.stdout, "ready", START_PATIENCE_S):
        stop(source)
        fail(f"{argv[0]} did not get ready (see {log_path})")
    return source


def _events(text):
    return [tuple(int(word) for word in line.split()) for line in text.splitlines()
            if line.strip()]


def _listeners(peer, env, listeners, count):
    children = [subprocess.Popen([peer, "listen", str(count)], env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
                for _ in range(listeners)]
    for child in children:
        if not read_line_until(child.stdout, "ready", START_PATIENCE_S):
            for other in children:
                stop(other)
            fail(f"{peer} listen did not get ready")
    return children


def _finish(children):
    """Each listener's events, once all have printed them."""
    try:
        outputs = [child.communicate(timeout=LISTENER_PATIENCE_S)[0] for child in children]
    finally:
        for child in children:
            stop(child)
    return [_events(output) for output in outputs]


def deliveries(peer, env, listeners, count):
    """listeners listener processes, then one emit of count events. Gives events delivered
    per second (all listeners' together, from the emit's start to the last arrival) and the
    share of the listeners * count events that never arrived."""
    children = _listeners(peer, env, listeners, count)
    emit = subprocess.run([peer, "emit", str(count)], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    logs = _finish(children)
    if emit.returncode != 0:
        fail(f"{peer} emit ended with {emit.returncode}: {emit.stderr.strip()}")
    start = int(emit.stdout.split()[0])
    received = sum(len(log) for log in logs)
    if received == 0:
        fail(f"{peer}: no listener received an event")
    last = max(log[-1][1] for log in logs if log)
    return received * 1e9 / (last - start), 1 - received / (listeners * count)


def latencies(peer, env, count):
    """One listener, then count add calls, one at a time: each event's time from its add's
    start to its arrival, in microseconds (events that never came are left out)."""
    children = _listeners(peer, env, 1, count)
    adds = subprocess.run([peer, "add", str(count)], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    log, = _finish(children)
    if adds.returncode != 0:
        fail(f"{peer} add ended with {adds.returncode}: {adds.stderr.strip()}")
    sent = dict(_events(adds.stdout))
    times = [(arrived - sent[value]) / 1e3 for value, arrived in log if value in sent]
    if not times:
        fail(f"{peer}: no event of an add arrived")
    return times


def median_and_p99(times):
    ordered = sorted(times)
    return statistics.median(ordered), ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
