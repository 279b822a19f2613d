"""Real registries and demo services of one build, started as processes for the scripts that
compare builds (bench/compare_builds.py, tests/compat/wire_compat_test.py). Everything started
is stopped by its process object, so by pid, when the rig is closed."""

import os
import select
import subprocess
import time

# The names a quenda-demo registers besides its --many ones.
NAMES_PER_DEMO = 4
START_PATIENCE_S = 60


class RigError(RuntimeError):
    """A piece did not start or did not do what it must."""


def fail(message):
    raise RigError(message)


def find_programs(build_dir, names):
    """The build's programs of these names, the shallowest match of each."""
    found = {}
    for root, dirs, files in os.walk(build_dir):
        dirs[:] = [d for d in dirs if not d.startswith(("CMakeFiles", "_deps", "Testing"))]
        depth = root[len(build_dir):].count(os.sep)
        for name in names:
            path = os.path.join(root, name)
            if name in files and os.access(path, os.X_OK):
                if name not in found or depth < found[name][0]:
                    found[name] = (depth, path)
    missing = [name for name in names if name not in found]
    if missing:
        fail(f"{build_dir}: no {', '.join(missing)}")
    return {name: path for name, (_, path) in found.items()}


def first_cpu():
    return min(os.sched_getaffinity(0))


def pinned(argv, cpu):
    return ["taskset", "-c", str(cpu)] + argv if cpu is not None else argv


def read_line_until(stream, wanted, patience_s):
    """Reads lines from a child's pipe until one equals wanted; False on end or timeout."""
    deadline = time.monotonic() + patience_s
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            return False
        line = stream.readline()
        if not line:
            return False
        if line.strip() == wanted:
            return True


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Rig:
    """A private registry and one quenda-demo of one build, started under a placement:
    all CPUs, pinned to one CPU from the start, or moved to one CPU once serving. The
    registry is given registry_args besides its socket (limits, for a table larger than one
    user may fill by default)."""

    def __init__(self, programs, folder, many=0, placement="all", registry_args=()):
        self.programs = programs
        self.processes = []
        self.names = many + NAMES_PER_DEMO
        self.socket = os.path.join(folder, "registry")
        self.env = dict(os.environ, QUENDA_REGISTRY=self.socket)
        self.client_cpu = first_cpu() if placement in ("pinned", "moved") else None
        # A rig that did not start whole leaves nothing running: its caller never holds it.
        try:
            self._start(folder, many, placement, registry_args)
        except BaseException:
            self.close()
            raise

    def _start(self, folder, many, placement, registry_args):
        programs = self.programs
        cpu = first_cpu() if placement == "pinned" else None
        ready_read, ready_write = os.pipe()
        self.registry = subprocess.Popen(
            pinned([programs["quenda-registryd"], "--socket", self.socket,
                    "--ready-fd", str(ready_write), *registry_args], cpu),
            pass_fds=[ready_write], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(folder, "registryd.err"), "w"))
        self.processes.append(self.registry)
        os.close(ready_write)
        with os.fdopen(ready_read) as ready:
            if not read_line_until(ready, "ready", START_PATIENCE_S):
                fail(f"{programs['quenda-registryd']} did not get ready")
        self.demo = subprocess.Popen(
            pinned([programs["quenda-demo"], "--many", str(many)], cpu), env=self.env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=open(os.path.join(folder, "demo.err"), "w"), text=True)
        self.processes.append(self.demo)
        if not read_line_until(self.demo.stdout, "ready", START_PATIENCE_S):
            fail(f"{programs['quenda-demo']} --many {many} did not get ready")
        if placement == "moved":
            subprocess.run(["taskset", "-a", "-p", "-c", str(first_cpu()), str(self.demo.pid)],
                           check=True, stdout=subprocess.DEVNULL)

    def add_demo(self, many, prefix):
        """Another quenda-demo at this rig's registry, its names after prefix: one demo
        registers at most 20,004 names, a larger table takes several. Stopped with the rig."""
        demo = subprocess.Popen(
            [self.programs["quenda-demo"], "--name-prefix", prefix, "--many", str(many)],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.processes.append(demo)
        if not read_line_until(demo.stdout, "ready", START_PATIENCE_S):
            fail(f"{self.programs['quenda-demo']} --name-prefix {prefix} --many {many} "
                 "did not get ready")
        self.names += many + NAMES_PER_DEMO

    def close(self):
        for process in reversed(self.processes):
            stop(process)

    def server_pids(self):
        return [self.registry.pid, self.demo.pid]


