"""Every OS read and write of a whole dialogue failed in turn, on the shipped executable.

strace's fault injection fails the k-th `read` or `write` system call of the process, once or
from that call on, with an errno, a result of 0 or an interruption, for every call that the
dialogue makes on standard input and output, with no change to the program. A small model of the
console layer, the dialogue and the report says what each case must give: the exact bytes that
reach the OS, the report's class line and the routines of its addresses, the exit code and the
number of reads and writes (dialogue_model.py). Cases run in parallel threads; the test prints how
many call sites and cases it covered.
"""

import array
import collections
import concurrent.futures
import fcntl
import os
import re
import subprocess
import tempfile
import termios
import time
import unittest

import dialogue_model
import harness
from dialogue_model import BROKEN_PIPE, Expected, LinesOneByOne, WholeFile
from harness import WORKED_INPUT

WORKED_LINES = WORKED_INPUT.splitlines(keepends=True)

CASE_TIMEOUT = 30
# Far above any case (a whole dialogue makes about fifty system calls, a coverage build a few
# hundred more to write its data); a program that loops on a failure passes it long before the
# timeout.
CALL_LIMIT = 2000
# How often a feeder looks whether the program has taken the line it was given.
FEED_POLL_SECONDS = 0.0005

# The Windows error code of each errno, as the POSIX layer maps it, with the reads' broken pipe.
WINDOWS_CODE = {
    "ENOENT": 2, "EMFILE": 4, "EACCES": 5, "EPERM": 5, "EISDIR": 5, "EROFS": 5, "EBADF": 6,
    "ENOMEM": 8, "ENOSPC": 112, "EDQUOT": 112, "EFBIG": 112, "EIO": 31, "EINVAL": 31,
    "ENXIO": 31,
}


class Fault:
    """One injected outcome of a system call: `kind` is "error" (with `name`, an errno),
    "nothing" (a result of 0) or "retried" (an errno the OS layer retries)."""

    def __init__(self, kind, name):
        self.kind, self.name = kind, name

    def strace(self):
        return "retval=0" if self.kind == "nothing" else f"error={self.name}"

    def windows_code(self, call):
        if self.name == "EPIPE":
            return BROKEN_PIPE if call == "read" else 232
        return WINDOWS_CODE[self.name]


FAILURES = ([Fault("error", name) for name in [*WINDOWS_CODE, "EPIPE"]]
            + [Fault("nothing", "0 bytes")])
RETRIED = [Fault("retried", "EINTR"), Fault("retried", "EAGAIN")]


class Injection(dialogue_model.Injection):
    """The fault for the `site`-th call of `call` on the program's descriptor (1-based), once
    or on every such call from there on."""

    def __str__(self):
        repeat = "from there on" if self.onward else "once"
        return f"{self.call} #{self.site} {self.fault.name} {repeat}"


# ---- Running the program under strace ----

class Scenario:
    """A whole run: the input through a pipe one line per read, or from a file; the output to
    a pipe or a file."""

    def __init__(self, label, lines, input_pipe, output_pipe):
        self.label, self.lines = label, lines
        self.input_pipe, self.output_pipe = input_pipe, output_pipe

    def source(self):
        return LinesOneByOne(self.lines) if self.input_pipe else WholeFile(b"".join(self.lines))


SCENARIOS = [
    Scenario("worked example through pipes, one line per read", WORKED_LINES, True, True),
    Scenario("worked example from a file into a file", WORKED_LINES, False, False),
    Scenario("early end of input at the age, from a file", [b"Ada\n"], False, True),
]


class Trace:
    """The system calls of one traced run."""

    CALL = re.compile(r"^(?:\d+ +)?(\w+)\((\d*)")

    def __init__(self, path):
        self.calls = []
        self.injected = []
        with open(path) as lines:
            for line in lines:
                match = self.CALL.match(line)
                if not match:
                    continue
                call = (match.group(1), int(match.group(2)) if match.group(2) else None)
                self.calls.append(call)
                if "(INJECTED" in line:
                    self.injected.append(call)

    def count(self, name, fd):
        return self.calls.count((name, fd))

    def strace_number(self, name, fd, site):
        """strace counts every call of `name` of the process: the number of the `site`-th call
        on `fd`."""
        number = 0
        for call in self.calls:
            if call[0] == name:
                number += 1
                if call[1] == fd:
                    site -= 1
                    if site == 0:
                        return number
        raise ValueError(f"no {name} #{site} on descriptor {fd}")


class Run:
    def __init__(self, code, out, err, trace, timed_out):
        self.code, self.out, self.err, self.trace, self.timed_out = code, out, err, trace, timed_out


def unread_bytes(fd):
    waiting = array.array("i", [0])
    fcntl.ioctl(fd, termios.FIONREAD, waiting)
    return waiting[0]


def feed_line_by_line(process, lines):
    """Writes each line once the program has read the one before it, then ends the input."""
    pipe = process.stdin
    try:
        for line in lines:
            pipe.write(line)
            pipe.flush()
            while unread_bytes(pipe.fileno()) and process.poll() is None:
                time.sleep(FEED_POLL_SECONDS)
            if process.poll() is not None:
                break
    except BrokenPipeError:
        pass
    finally:
        try:
            pipe.close()
        except BrokenPipeError:
            pass
        process.stdin = None


def run_traced(scenario, inject_options):
    with tempfile.TemporaryDirectory() as scratch:
        trace = os.path.join(scratch, "trace")
        input_path = os.path.join(scratch, "input")
        output_path = os.path.join(scratch, "output")
        with open(input_path, "wb") as answers:
            answers.write(b"".join(scenario.lines))
        command = (["strace", "-f", "-qq", "-e", "signal=none", "-o", trace] + inject_options
                   + [harness.executable("birthyear")])
        with open(input_path, "rb") as answers, open(output_path, "wb") as output:
            process = subprocess.Popen(
                command, stdin=subprocess.PIPE if scenario.input_pipe else answers,
                stdout=subprocess.PIPE if scenario.output_pipe else output,
                stderr=subprocess.PIPE)
            if scenario.input_pipe:
                feed_line_by_line(process, scenario.lines)
            timed_out = False
            try:
                out, err = process.communicate(timeout=CASE_TIMEOUT)
            except subprocess.TimeoutExpired:
                process.kill()
                out, err = process.communicate()
                timed_out = True
        if not scenario.output_pipe:
            with open(output_path, "rb") as output:
                out = output.read()
        return Run(process.returncode, out, err, Trace(trace), timed_out)


class Case:
    def __init__(self, scenario, injection, strace_number):
        self.scenario, self.injection, self.strace_number = scenario, injection, strace_number

    def __str__(self):
        return f"{self.scenario.label}: {self.injection} (strace when={self.strace_number})"

    def injected_calls(self):
        """The (call, descriptor) pairs that strace's injection must reach, and only those."""
        return {(self.injection.call, {"read": 0, "write": 1}[self.injection.call])}

    def options(self, expected):
        """strace's options for the case. A failure from a call on reaches up to the program's
        last call of its kind, no further: what runs after the program's own end (a coverage
        build writing its data) is not the program's to fail."""
        when = str(self.strace_number)
        if self.injection.onward:
            calls = expected.reads if self.injection.call == "read" else expected.writes
            when += f"..{self.strace_number + max(calls - self.injection.site, 0)}"
        return ["-e", f"inject={self.injection.call}:{self.injection.fault.strace()}:when={when}"]


class WaitCase(Case):
    """A call that the descriptor was not ready for (EAGAIN), whose wait for the descriptor
    (poll) is then interrupted, which the OS layer retries, or fails with `poll_error`, which
    fails the call with that error."""

    def __init__(self, scenario, call, site, strace_number, poll_error):
        fault = Fault("retried", "EAGAIN") if poll_error == "EINTR" else Fault("error", poll_error)
        super().__init__(scenario, Injection(call, site, fault, False), strace_number)
        self.poll_error = poll_error

    def __str__(self):
        return (f"{self.scenario.label}: {self.injection.call} #{self.injection.site} EAGAIN, "
                f"then its wait {self.poll_error} (strace when={self.strace_number})")

    def options(self, expected):
        return ["-e", f"inject={self.injection.call}:error=EAGAIN:when={self.strace_number}",
                "-e", f"inject=poll:error={self.poll_error}:when=1"]

    def injected_calls(self):
        return super().injected_calls() | {("poll", None)}


def judge(case):
    """The differences between the run of `case` and the model; empty when it holds."""
    expected = Expected(case.scenario.source(), case.injection)
    run = run_traced(case.scenario, case.options(expected))
    problems = []
    if run.timed_out:
        problems.append(f"did not end within {CASE_TIMEOUT} s")
    if len(run.trace.calls) > CALL_LIMIT:
        problems.append(f"made {len(run.trace.calls)} system calls")
    if set(run.trace.injected) != case.injected_calls():
        problems.append(f"injected into {run.trace.injected}, not {case.injected_calls()}")
    if run.code != expected.code:
        problems.append(f"exit code {run.code}, expected {expected.code}")
    if run.err != b"":
        problems.append(f"wrote {run.err!r} to standard error")
    counts = (run.trace.count("read", 0), run.trace.count("write", 1))
    if counts != (expected.reads, expected.writes):
        problems.append(f"(reads, writes) {counts}, expected {(expected.reads, expected.writes)}")
    if run.trace.count("write", 2):
        problems.append("wrote to descriptor 2")
    return problems + expected.output_problems(run.out, cached_routines)


_routines = {}


def cached_routines(addresses):
    if addresses not in _routines:
        _routines[addresses] = harness.routines("birthyear", list(addresses))
    return _routines[addresses]


def cases_of(scenario, baseline):
    """Every call site of the baseline run with every fault: the failures once and from there
    on, the retried errnos once."""
    cases = []
    for call, fd in (("read", 0), ("write", 1)):
        for site in range(1, baseline.count(call, fd) + 1):
            number = baseline.strace_number(call, fd, site)
            for fault in FAILURES:
                for onward in (False, True):
                    cases.append(Case(scenario, Injection(call, site, fault, onward), number))
            for fault in RETRIED:
                cases.append(Case(scenario, Injection(call, site, fault, False), number))
    return cases


@unittest.skipIf(harness.CROSS, "strace injects into native system calls")
@unittest.skipIf(harness.SANITIZED, "the sanitizer's run-time makes system calls of its own")
class OsFaultInjection(unittest.TestCase):
    def test_every_read_and_write_failed_in_turn(self):
        cases, sites = [], collections.Counter()
        for scenario in SCENARIOS:
            baseline = run_traced(scenario, [])
            plain = Expected(scenario.source(), None)
            self.assertEqual((baseline.code, baseline.out[:len(plain.dialogue)]),
                             (plain.code, plain.dialogue), scenario.label)
            for call, fd in (("read", 0), ("write", 1)):
                sites[call] += baseline.trace.count(call, fd)
            cases += cases_of(scenario, baseline.trace)
        workers = min(8, os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            verdicts = list(pool.map(judge, cases))
        print(f"\nOS fault injection: {sites['read']} read and {sites['write']} write call sites "
              f"in {len(SCENARIOS)} runs, {len(cases)} cases")
        failed = [(case, problems) for case, problems in zip(cases, verdicts) if problems]
        for case, problems in failed:
            with self.subTest(str(case)):
                self.fail("; ".join(problems))

    def test_every_wait_for_a_descriptor_interrupted_or_failed(self):
        # A descriptor that is not ready is waited on; the wait is made to happen by failing the
        # call with EAGAIN, on a file, which is then ready at once.
        scenario = SCENARIOS[1]
        baseline = run_traced(scenario, []).trace
        cases, sites = [], collections.Counter()
        for call, fd in (("read", 0), ("write", 1)):
            sites[call] = baseline.count(call, fd)
            for site in range(1, sites[call] + 1):
                number = baseline.strace_number(call, fd, site)
                for poll_error in ("EINTR", "ENOMEM"):
                    cases.append(WaitCase(scenario, call, site, number, poll_error))
        workers = min(8, os.cpu_count() or 1)
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            verdicts = list(pool.map(judge, cases))
        print(f"\nWaits for a descriptor: {sites['read']} read and {sites['write']} write call "
              f"sites, {len(cases)} cases")
        for case, problems in zip(cases, verdicts):
            if problems:
                with self.subTest(str(case)):
                    self.fail("; ".join(problems))


if __name__ == "__main__":
    unittest.main()
