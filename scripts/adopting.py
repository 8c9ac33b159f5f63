#!/usr/bin/env python3
"""Runs a command (scripts/adopting.py COMMAND [ARGS...]) as the parent of every process it starts.

A process whose parent ends before it (a browser's page processes, killed with the browser) is
handed to this one instead of to the system's first process, and waited for here, so its
processor time counts in the time of whoever waits for this one: the test run's closing line.
What the command leaves running once it has ended is stopped. Exits as the command did.
"""
import ctypes
import os
import signal
import subprocess
import sys

PR_SET_CHILD_SUBREAPER = 36


def children() -> list[int]:
    own = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # pid (name) state ppid ...: the name may hold spaces and brackets
        if int(stat[stat.rindex(")") + 2 :].split()[1]) == own:
            found.append(int(entry))
    return found


def main() -> int:
    # Without the setting (another system than Linux), the command still runs; only processes
    # that outlive their parents go uncounted.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    command = subprocess.Popen(sys.argv[1:])
    status = None

    # Ctrl-C reaches the command itself; a request to end is passed on to it while it runs (once
    # it is waited for here, its number may already be another process's).
    def pass_on(*_):
        if status is None:
            os.kill(command.pid, signal.SIGTERM)

    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, pass_on)
    while status is None:
        pid, wait_status = os.wait()
        if pid == command.pid:
            status = os.waitstatus_to_exitcode(wait_status)
    while left := children():
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            while True:
                os.wait()
        except ChildProcessError:
            pass
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
