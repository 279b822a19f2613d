#!/usr/bin/env python3
"""The listing of another IPC system, for comparison with `mardle list`: a private
dbus-daemon (session configuration) on a socket in a temporary folder, one connection that
owns 10,000 names, and the whole-process times of `busctl list` (which asks the bus about each
name's owner) and of a names-only `dbus-send ... ListNames`, medians of several runs.

  bench/dbus_list_comparison.py [--table FILE] [--quick] [--names N]

Rows go to standard output, and with --table are appended to FILE in the summary's format;
they are figures to read beside mardle's (no bound). Without dbus-daemon, busctl or dbus-send
it prints why and exits 0 (the packages are dbus-daemon, dbus-bin and systemd).
"""

import argparse
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROW = "%-64s %14s %14s  %s"


def pad(data, alignment):
    return data + b"\0" * (-len(data) % alignment)


def marshal_string(data, text):
    encoded = text.encode()
    data = pad(data, 4)
    return data + struct.pack("<I", len(encoded)) + encoded + b"\0"


def marshal_signature(data, text):
    return data + struct.pack("<B", len(text)) + text.encode() + b"\0"


def method_call(serial, member, body_signature="", body=b"", flags=0):
    """One method call to the bus itself, little-endian."""
    fields = b""
    for code, kind, value in ((1, "o", "/org/freedesktop/DBus"),
                              (2, "s", "org.freedesktop.DBus"),
                              (3, "s", member),
                              (6, "s", "org.freedesktop.DBus")) + (
                                  ((8, "g", body_signature),) if body_signature else ()):
        fields = pad(fields, 8) + struct.pack("<B", code)
        fields = marshal_signature(fields, kind)
        fields = marshal_signature(fields, value) if kind == "g" else marshal_string(fields, value)
    header = struct.pack("<cBBBIII", b"l", 1, flags, 1, len(body), serial, len(fields)) + fields
    return pad(header, 8) + body


def request_name(serial, name):
    body = marshal_string(b"", name)
    body = pad(body, 4) + struct.pack("<I", 4)  # DBUS_NAME_FLAG_DO_NOT_QUEUE
    return method_call(serial, "RequestName", "su", body)


class NameOwner:
    """A connection to the bus that owns `count` names until close()."""

    def __init__(self, path, count):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)
        uid = str(os.getuid()).encode().hex()
        self.socket.sendall(b"\0AUTH EXTERNAL " + uid.encode() + b"\r\n")
        if not self._line().startswith(b"OK"):
            raise RuntimeError("the bus refused the authentication")
        self.socket.sendall(b"BEGIN\r\n")
        self.buffer = b""
        messages = [method_call(1, "Hello")]
        messages += [request_name(2 + i, "org.quenda.bench.n%05d" % i) for i in range(count)]
        self.socket.sendall(b"".join(messages))
        self._await_replies(count + 1)

    def _line(self):
        line = b""
        while not line.endswith(b"\r\n"):
            chunk = self.socket.recv(1)
            if not chunk:
                raise RuntimeError("the bus closed the connection")
            line += chunk
        return line

    def _await_replies(self, wanted):
        replies = 0
        while replies < wanted:
            while len(self.buffer) < 16:
                self._receive()
            body_length, = struct.unpack_from("<I", self.buffer, 4)
            fields_length, = struct.unpack_from("<I", self.buffer, 12)
            total = 16 + fields_length + (-fields_length % 8) + body_length
            while len(self.buffer) < total:
                self._receive()
            kind = self.buffer[1]
            if kind == 3:
                raise RuntimeError("the bus answered a request with an error")
            replies += kind == 2
            self.buffer = self.buffer[total:]

    def _receive(self):
        chunk = self.socket.recv(1 << 16)
        if not chunk:
            raise RuntimeError("the bus closed the connection")
        self.buffer += chunk

    def close(self):
        self.socket.close()


def median_ms(argv, env, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append((time.perf_counter() - start) * 1e3)
        if done.returncode != 0:
            raise RuntimeError("%s failed: %s" % (argv[0], done.stderr.decode().strip()))
    return statistics.median(times)


def number(value):
    return ("%.0f ms" if value >= 100 else "%.1f ms" if value >= 10 else "%.2f ms") % value


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--table")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--names", type=int, default=10000)
    options = parser.parse_args()
    missing = [p for p in ("dbus-daemon", "busctl", "dbus-send") if shutil.which(p) is None]
    if missing:
        print("dbus comparison skipped: %s not installed (packages dbus-daemon, dbus-bin, "
              "systemd)" % ", ".join(missing))
        return 0
    runs = 3 if options.quick else 7
    folder = tempfile.mkdtemp(prefix="quenda-dbus.")
    path = os.path.join(folder, "bus")
    address = "unix:path=" + path
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=" + address], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    owner = None
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if time.monotonic() > deadline or bus.poll() is not None:
                print("dbus comparison skipped: dbus-daemon did not start")
                return 0
            time.sleep(0.01)
        owner = NameOwner(path, options.names)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        figures = [
            ("busctl list, %s names, dbus-daemon" % format(options.names, ","),
             median_ms(["busctl", "--address=" + address, "list", "--no-pager"], env, runs)),
            ("dbus-send ListNames (names only), %s names" % format(options.names, ","),
             median_ms(["dbus-send", "--bus=" + address, "--print-reply",
                        "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.ListNames"], env, runs)),
        ]
    finally:
        if owner is not None:
            owner.close()
        bus.send_signal(signal.SIGTERM)
        bus.wait()
        shutil.rmtree(folder, ignore_errors=True)
    rows = [ROW % (name, number(value), "-", "info") for name, value in figures]
    print(ROW % ("figure", "value", "bound", "verdict"))
    print("\n".join(rows))
    if options.table:
        with open(options.table, "a") as table:
            table.write("\n".join(rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
