"""The comparison's count of a server's CPU time (bench/compare_builds.py) against the process's
own count, for a process of many threads of which some have ended: the case of a server that
keeps a thread per connection. Each thread runs a tick and a half, so that counting in ticks
thread by thread would be off by half a tick per thread."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from compare_builds import proc_cpu_seconds  # noqa: E402

LIVE_THREADS = 16
ENDED_THREADS = 8

# The child: threads that each spend 1.5 ticks of CPU; ENDED_THREADS of them end, the others
# wait. It prints its own CPU time, then waits for its standard input to close.
CHILD = f"""
import os, resource, sys, threading, time
tick = 1 / os.sysconf("SC_CLK_TCK")
spun = threading.Semaphore(0)
done = threading.Event()
def work(stay):
    start = time.thread_time()
    while time.thread_time() - start < 1.5 * tick:
        pass
    spun.release()
    if stay:
        done.wait()
threads = [threading.Thread(target=work, args=(n < {LIVE_THREADS},))
           for n in range({LIVE_THREADS + ENDED_THREADS})]
for thread in threads:
    thread.start()
for thread in threads:
    spun.acquire()
for thread in threads[{LIVE_THREADS}:]:
    thread.join()
usage = resource.getrusage(resource.RUSAGE_SELF)
print(usage.ru_utime + usage.ru_stime, flush=True)
sys.stdin.read()
done.set()
"""


def main():
    tick = 1 / os.sysconf("SC_CLK_TCK")
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
    try:
        own = float(child.stdout.readline())
        counted = proc_cpu_seconds(child.pid)
    finally:
        child.stdin.close()
        child.wait()
    # The process's own count is taken a moment before ours; its threads are idle by then but
    # for the main thread's last steps.
    if not own - 2 * tick - 0.005 <= counted <= own + 0.005:
        print(f"FAIL: counted {counted:.4f} s of CPU, the process counted {own:.4f} s")
        return 1
    print(f"ok: counted {counted:.4f} s of CPU, the process counted {own:.4f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
