"""What bench/run measures of one run of a program, from outside: its wall time, the read and
write calls it made, its peak memory and the instructions it ran. Each run reads its standard
input from a file, writes its standard output to a file (/dev/null unless said otherwise) and
gets an empty environment: the C library's start-up looks at every variable, so the figures of
a program on it would otherwise depend on the shell that ran bench/run. A Windows program runs
under wine (WineLauncher), with only the wall time measured.
"""

import ctypes
import os
import re
import shutil
import subprocess
import time
from dataclasses import dataclass

PTRACE_TRACEME = 0
PTRACE_CONT = 7
PTRACE_SETOPTIONS = 0x4200
PTRACE_O_TRACEEXIT = 0x40
PTRACE_O_EXITKILL = 0x100000
PTRACE_EVENT_EXIT = 6


@dataclass
class TimedRun:
    seconds: float
    code: int
    reads: int   # read calls of every kind, as the kernel counts them for the process
    writes: int  # write calls likewise


def _spawn(command, input_path, output_path, env):
    given = os.open(input_path, os.O_RDONLY)
    written = os.open(output_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        return os.posix_spawn(command[0], command, env, file_actions=[
            (os.POSIX_SPAWN_DUP2, given, 0), (os.POSIX_SPAWN_DUP2, written, 1)])
    finally:
        os.close(given)
        os.close(written)


def _io_counters(pid):
    with open(f"/proc/{pid}/io", encoding="ascii") as counters:
        fields = dict(line.split(": ") for line in counters.read().splitlines())
    return int(fields["syscr"]), int(fields["syscw"])


def timed_run(program, input_path, launcher=None):
    """Runs `program` once, output to /dev/null. The time runs from the spawn to the exit; the
    counters are read from the exited process before it is reaped. They include the reads the
    kernel makes of the executable while it starts it. With a launcher (a Windows program under
    wine: see WineLauncher) the launcher's command and environment start the program, and the
    counters, which would count wine's own calls, are left at 0."""
    command, env = ([program], {}) if launcher is None else launcher.command(program)
    start = time.perf_counter()
    pid = _spawn(command, input_path, os.devnull, env)
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    seconds = time.perf_counter() - start
    reads, writes = _io_counters(pid) if launcher is None else (0, 0)
    _, status = os.waitpid(pid, 0)
    return TimedRun(seconds, os.waitstatus_to_exitcode(status), reads, writes)


def run_to_file(program, input_path, output_path, launcher):
    """Runs `program` through the launcher once, output to `output_path`; returns the exit code."""
    command, env = launcher.command(program)
    pid = _spawn(command, input_path, output_path, env)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


class WineLauncher:
    """Starts Windows programs under wine in a prefix of their own, with no debug channels and
    no debugger. `start` keeps the prefix's server alive between the runs (a run takes about
    15 ms with it, 350 ms without), and `stop` ends it."""

    def __init__(self, prefix):
        self.prefix = os.path.abspath(prefix)
        self.wine = shutil.which("wine")

    def environment(self, debug="-all"):
        return {"PATH": os.environ.get("PATH", ""), "HOME": os.environ.get("HOME", "/"),
                "WINEPREFIX": self.prefix, "WINEARCH": "win32", "WINEDEBUG": debug,
                "WINEDLLOVERRIDES": "winedbg.exe=d"}

    def command(self, program):
        return [self.wine, program], self.environment()

    def start(self):
        env = self.environment()
        if not os.path.isdir(self.prefix):
            subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-w"], env=env, check=False)
        subprocess.run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.environment(), check=False)


def _ptrace(request, pid, data=0):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
    if libc.ptrace(request, pid, None, ctypes.c_void_p(data)) == -1:
        raise OSError(ctypes.get_errno(), f"ptrace request {request:#x}")


def _peak_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        return int(re.search(r"^VmHWM:\s*(\d+) kB", status.read(), re.M).group(1))


def peak_memory_run(program, input_path, output_path):
    """Runs `program` once with its output to `output_path`; returns (exit code, peak resident
    memory in KiB). The peak is read when the process stops at its exit, its memory still there:
    the max RSS that wait4 reports would also count what the spawning process held at the exec."""
    given = os.open(input_path, os.O_RDONLY)
    written = os.open(output_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(given, 0)
            os.dup2(written, 1)
            _ptrace(PTRACE_TRACEME, 0)
            os.execve(program, [program], {})
        finally:
            os._exit(127)
    os.close(given)
    os.close(written)
    _, status = os.waitpid(pid, 0)  # stopped at the exec
    if not os.WIFSTOPPED(status):
        return os.waitstatus_to_exitcode(status), None
    _ptrace(PTRACE_SETOPTIONS, pid, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)
    peak = None
    signal = 0
    while True:
        _ptrace(PTRACE_CONT, pid, signal)
        _, status = os.waitpid(pid, 0)
        if not os.WIFSTOPPED(status):
            return os.waitstatus_to_exitcode(status), peak
        signal = 0
        if status >> 8 == (PTRACE_EVENT_EXIT << 8) | os.WSTOPSIG(status):
            peak = _peak_kib(pid)
        elif os.WSTOPSIG(status) != 5:  # pass on every signal but the tracer's own trap
            signal = os.WSTOPSIG(status)


def start_instruction_count(program, input_path, out_file):
    """Starts `program` under callgrind, output to /dev/null; `instruction_count` waits for it
    and returns the instructions it ran, from its start to its exit."""
    with open(input_path, "rb") as given:
        return subprocess.Popen(
            [shutil.which("valgrind"), "-q", "--tool=callgrind",
             "--callgrind-out-file=" + out_file, program],
            stdin=given, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env={})


def instruction_count(started, out_file):
    _, errors = started.communicate()
    try:
        with open(out_file, encoding="ascii") as profile:
            return int(re.search(r"^totals:\s*(\d+)", profile.read(), re.M).group(1))
    except (OSError, AttributeError):
        raise RuntimeError(f"callgrind gave no count: {errors.decode(errors='replace')}") from None


def traced_calls(program, input_path, trace_file):
    """Runs `program` under strace; returns its read and write calls in order, as
    (call, descriptor, bytes transferred)."""
    with open(input_path, "rb") as given:
        subprocess.run([shutil.which("strace"), "-qq", "-e", "trace=read,write", "-e",
                        "signal=none", "-s", "0", "-o", trace_file, program],
                       stdin=given, stdout=subprocess.DEVNULL, env={}, check=True)
    calls = []
    with open(trace_file, encoding="ascii", errors="replace") as trace:
        for line in trace:
            found = re.match(r"(read|write)\((\d+),.*\)\s+=\s+(-?\d+)", line)
            if found:
                calls.append((found.group(1), int(found.group(2)), int(found.group(3))))
    return calls
