"""Every kernel32 call of a whole dialogue failed in turn, on the Windows program under wine.

The test build birthyear_failing_kernel32 is birthyear.exe over a seam in kernel32's import slots
(failing_kernel32/kernel32_seam.cpp): each call of the platform layer into kernel32, and of the
thread library's CreateSemaphoreA, is traced, and the one the environment names fails, once or
from there on. A baseline run of each scenario gives the call sites; each site then meets every
outcome: ReadFile and WriteFile each error code that the console layer maps its own way (109, the
broken pipe, on a read among them) and one that no table names, a read or write of 0 bytes, a
short write and a write reported one byte short; GetStdHandle INVALID_HANDLE_VALUE, NULL and a
failure; VirtualProtect and CreateSemaphoreA a failure. The model of dialogue_model.py says what
each case must give: the whole bytes of the output, the report's lines and the routines of its
addresses, the whole exit code (from the seam's trace of ExitProcess), the number of reads and
writes, and nothing on standard error, within a bounded number of calls and a time limit. The
cases are judged a few at a time; the test prints the call sites and cases it covered.
"""

import collections
import concurrent.futures
import os
import subprocess
import tempfile
import unittest

import harness
from dialogue_model import (Expected, Injection, Injections, LinesOneByOne, WholeFile,
                            WindowsFault)
from harness import WORKED_INPUT

WINDOWS = harness.EXE_SUFFIX == ".exe"
PROGRAM = "birthyear_failing_kernel32"
CASE_TIMEOUT = 30
PARENT_TIME_LIMIT = "--timeout=20"
# Far above any case (a whole dialogue makes about twenty calls into kernel32): a program that
# loops on a failure passes it long before the time limit.
CALL_LIMIT = 200
# The cases run this many at a time, under the one wine server of the test run: each is a
# process of its own, with its own trace file.
JUDGES = 4
WORKED_LINES = WORKED_INPUT.splitlines(keepends=True)
INVALID_HANDLE = 6

# The Windows error codes of a failed ReadFile or WriteFile, each with what it stands for here.
ERRORS = {
    109: "broken pipe",  # on a read: the writer has gone, which is the end of input
    6: "invalid handle",
    5: "access denied",
    8: "not enough memory",
    112: "disk full",
    232: "no data",  # a pipe whose reader has gone
    995: "operation aborted",
    31: "device failure",
    1117: "a code that no table names",
}


class Fault(WindowsFault):
    """One outcome of a kernel32 call, as the seam's BIRTHYEAR_KERNEL32_FAIL writes it (`seam`)
    and the model's fault kinds name it."""

    def __init__(self, kind, seam, label, code=0):
        super().__init__(kind, code)
        self.seam, self.label = seam, label


def error(code):
    return Fault("error", f"error={code}", f"error {code} ({ERRORS[code]})", code)


NOTHING = Fault("nothing", "nothing", "0 bytes")
SHORT = Fault("short", "short", "a short write")
COUNTED = Fault("counted", "counted", "a write reported one byte short")

# What each site of each routine meets, once and from there on. A failed write is 101 whatever
# its code, and the report's own writes then fail too: each code must end that way alike.
READ_FAULTS = [(error(code), onward) for code in ERRORS for onward in (False, True)] + [
    (NOTHING, False), (NOTHING, True)]
WRITE_FAULTS = [(fault, onward) for fault in [error(code) for code in ERRORS] + [NOTHING, SHORT,
                                                                                  COUNTED]
                for onward in (False, True)]
STD_HANDLE_FAULTS = [(Fault("handle", outcome, label), onward)
                     for outcome, label in (("invalid", "INVALID_HANDLE_VALUE"), ("null", "NULL"),
                                            (f"error={INVALID_HANDLE}", "a failure"))
                     for onward in (False, True)]
PROTECT_FAULTS = [(error(5), False), (error(8), False)]
SEMAPHORE_FAULTS = [(error(8), False), (error(8), True)]


def model_of(routine, site, fault, onward):
    """What the model sees of a failed call. A missing standard handle (the sites of GetStdHandle
    are input, output and error, in this order) fails every call made on it, as Windows fails
    ReadFile and WriteFile on such a handle (invalid handle); a missing standard error is never
    used; a failed VirtualProtect or CreateSemaphoreA leaves no trace on the dialogue."""
    if routine in ("ReadFile", "WriteFile"):
        return Injection({"ReadFile": "read", "WriteFile": "write"}[routine], site, fault, onward)
    if routine == "GetStdHandle":
        lost = range(site, 4) if onward else [site]
        bad = error(INVALID_HANDLE)
        return Injections([Injection(call, 1, bad, True)
                           for slot, call in ((1, "read"), (2, "write")) if slot in lost])
    return None


class Case:
    def __init__(self, scenario, routine, site, fault, onward):
        self.scenario, self.routine, self.site = scenario, routine, site
        self.fault, self.onward = fault, onward

    def setting(self):
        return f"{self.routine}:{self.site}{'+' if self.onward else ''}:{self.fault.seam}"

    def __str__(self):
        repeat = "from there on" if self.onward else "once"
        return f"{self.scenario.label}: {self.routine} #{self.site} {self.fault.label} {repeat}"


# ---- Running the test build ----

class Trace:
    """The seam's lines of one run: (routine, number, result, value)."""

    def __init__(self, path):
        self.calls = []
        if os.path.exists(path):
            with open(path) as lines:
                for line in lines:
                    routine, number, result, value = line.split()
                    self.calls.append((routine, int(number), result, int(value)))

    def count(self, routine):
        return sum(1 for call in self.calls if call[0] == routine)

    def exit_code(self):
        codes = [value for routine, _, _, value in self.calls if routine == "ExitProcess"]
        return codes[0] if len(codes) == 1 else None


class Scenario:
    """A whole run: through a Windows parent, whose pipes feed the input one line per read and
    take the output, or straight under wine from a file into a file."""

    def __init__(self, label, lines, through_parent):
        self.label, self.lines, self.through_parent = label, lines, through_parent

    def source(self):
        return LinesOneByOne(self.lines) if self.through_parent else WholeFile(b"".join(self.lines))

    def run(self, setting):
        """(exit code seen from outside, output, standard error, trace) of one run."""
        with tempfile.TemporaryDirectory() as scratch:
            trace = os.path.join(scratch, "trace")
            env = dict(os.environ, BIRTHYEAR_KERNEL32_TRACE=harness.windows_path(trace))
            if setting:
                env["BIRTHYEAR_KERNEL32_FAIL"] = setting
            if self.through_parent:
                process = subprocess.run(
                    harness.command("parent", "--stdin=lines", "--stdout=pipe",
                                    PARENT_TIME_LIMIT, PROGRAM),
                    input=b"".join(self.lines), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=env, timeout=CASE_TIMEOUT)
                out, err = process.stdout, process.stderr
                seen, _, code = err.rpartition(b"exit code ")
                code = int(code) if process.returncode == 0 and code.endswith(b"\r\n") else None
                return code, out, seen, Trace(trace)
            input_path, output_path = (os.path.join(scratch, name) for name in ("in", "out"))
            with open(input_path, "wb") as answers:
                answers.write(b"".join(self.lines))
            with open(input_path, "rb") as answers, open(output_path, "wb") as output:
                process = subprocess.run(harness.command(PROGRAM), stdin=answers, stdout=output,
                                         stderr=subprocess.PIPE, env=env, timeout=CASE_TIMEOUT)
            with open(output_path, "rb") as output:
                return process.returncode, output.read(), process.stderr, Trace(trace)


SCENARIOS = [
    Scenario("worked example through Windows pipes, one line per read", WORKED_LINES, True),
    Scenario("worked example from a file into a file", WORKED_LINES, False),
    Scenario("early end of input at the age, from a file", [b"Ada\n"], False),
]

_routines = {}


def routines_of(addresses):
    if addresses not in _routines:
        _routines[addresses] = harness.routines(PROGRAM, list(addresses))
    return _routines[addresses]


def judge(case):
    """The differences between the run of `case` and the model; empty when it holds."""
    model = model_of(case.routine, case.site, case.fault, case.onward)
    expected = Expected(case.scenario.source(), model)
    try:
        code, out, err, trace = case.scenario.run(case.setting())
    except subprocess.TimeoutExpired:
        return [f"did not end within {CASE_TIMEOUT} s"]
    problems = []
    if len(trace.calls) > CALL_LIMIT:
        problems.append(f"made {len(trace.calls)} calls into kernel32")
    if trace.count(case.routine) < case.site:
        problems.append(f"made {trace.count(case.routine)} calls of {case.routine}")
    if trace.exit_code() != expected.code:
        problems.append(f"exit code {trace.exit_code()} in the trace, expected {expected.code}")
    if code is None or code & 0xFF != expected.code & 0xFF:
        problems.append(f"exit code {code} seen from outside, expected {expected.code}")
    if err != b"":
        problems.append(f"wrote {err!r} to standard error")
    counts = (trace.count("ReadFile"), trace.count("WriteFile"))
    if counts != (expected.reads, expected.writes):
        problems.append(f"(reads, writes) {counts}, expected {(expected.reads, expected.writes)}")
    return problems + expected.output_problems(out, routines_of)


FAULTS_OF = {"ReadFile": READ_FAULTS, "WriteFile": WRITE_FAULTS,
             "GetStdHandle": STD_HANDLE_FAULTS, "VirtualProtect": PROTECT_FAULTS,
             "CreateSemaphoreA": SEMAPHORE_FAULTS}


def cases_of(scenario, baseline):
    """Every site of the baseline run's calls with every outcome its routine can meet."""
    return [Case(scenario, routine, site, fault, onward)
            for routine, faults in FAULTS_OF.items()
            for site in range(1, baseline.count(routine) + 1)
            for fault, onward in faults]


@unittest.skipUnless(WINDOWS, "the Windows build only")
class Kernel32FaultInjection(unittest.TestCase):
    def test_every_kernel32_call_failed_in_turn(self):
        cases, sites = [], collections.Counter()
        for scenario in SCENARIOS:
            code, out, err, baseline = scenario.run(None)
            plain = Expected(scenario.source(), None)
            self.assertEqual((code, out[:len(plain.dialogue)], err, baseline.exit_code()),
                             (plain.code, plain.dialogue, b"", plain.code), scenario.label)
            for routine in FAULTS_OF:
                sites[routine] += baseline.count(routine)
            cases += cases_of(scenario, baseline)
        with concurrent.futures.ThreadPoolExecutor(JUDGES) as judges:
            verdicts = list(judges.map(judge, cases))
        by_routine = collections.Counter(case.routine for case in cases)
        by_outcome = collections.Counter(f"{case.routine} {case.fault.label}" for case in cases)
        print(f"\nkernel32 fault injection in {len(SCENARIOS)} runs, {len(cases)} cases: "
              + ", ".join(f"{routine} {sites[routine]} sites {by_routine[routine]} cases"
                          for routine in FAULTS_OF)
              + "\n" + "\n".join(f"  {outcome}: {count}" for outcome, count in by_outcome.items()))
        for case, problems in zip(cases, verdicts):
            if problems:
                with self.subTest(str(case)):
                    self.fail("; ".join(problems))


if __name__ == "__main__":
    unittest.main()
