"""Every allocation of a run failed in turn, through a test build of birthyear whose heap fails
the allocations its environment names (birthyear_failing_heap): the k-th alone, and every one
from the k-th on. Each run must end, within the harness's time limit, in the output of the
dialogue up to some point followed by one whole report of exhausted memory (the report of
EOutOfMemory and 217, or the plain report of run-time error 203 and exit code 203 before the
exception layer has started), or, where the design needs no memory it could not get (a raise's
record comes from a reserve then), exactly as the run without a failure ends."""

import os
import re
import subprocess
import unittest

import harness

PROGRAM = "birthyear_failing_heap"
LONG = b"x" * 40
# A whole dialogue whose rejected answers are too long to be held in place: each one takes a
# block for AskInteger's temporary text; the 300-character one is cut to the answer limit.
DIALOGUE = b"Ada\n" + LONG + b"1\n" + LONG + b"2\n" + b"y" * 300 + b"\n30\n" + LONG + b"\n2024\n\n"
# The input runs out while a number is awaited: the report of run-time error 100 needs memory
# for its object, its message and its record.
EARLY_END = b"Ada\n" + LONG + b"\n"

ADDRESS = rb"\$[0-9A-F]{8}"
LINE = rb"  " + ADDRESS + rb"\r\n"
OUT_OF_MEMORY_REPORT = re.compile(rb"An unhandled exception occurred at " + ADDRESS + rb" :\r\n"
                                  rb"EOutOfMemory : Out of memory\r\n(" + LINE + rb")+\r\n")
PLAIN_OUT_OF_MEMORY = re.compile(rb"Runtime error 203 at " + ADDRESS + rb"\r\n(" + LINE
                                 + rb")+\r\n")
OUT_OF_MEMORY = harness.RUN_ERROR_NUMBERS["kRunErrorOutOfMemory"]


def run(stdin, fail_at=0, fail_from=False, trace=False):
    """One run; with `trace`, also the allocations it made: (number, caller, caller's caller)."""
    env = dict(os.environ, BIRTHYEAR_FAIL_ALLOCATION=str(fail_at),
               BIRTHYEAR_FAIL_FROM="1" if fail_from else "0")
    read_end, write_end = os.pipe()
    if trace:
        env["BIRTHYEAR_ALLOCATION_TRACE"] = str(write_end)
    try:
        process = subprocess.run([harness.executable(PROGRAM)], input=stdin, capture_output=True,
                                 env=env, timeout=harness.TIMEOUT, pass_fds=(write_end,))
    finally:
        os.close(write_end)
    with os.fdopen(read_end, "rb") as lines:
        allocations = [tuple(line.split()) for line in lines.read().splitlines()]
    return harness.Result(process.returncode, process.stdout, process.stderr), allocations


@harness.native_only("the failing heap is a test build of the native program")
@unittest.skipIf(harness.SANITIZED, "the sanitizer's allocator stands beside the heap seam")
class AllocationFailures(unittest.TestCase):
    def check_every_allocation(self, stdin):
        baseline, allocations = run(stdin, trace=True)
        self.assertGreater(len(allocations), 0)
        cases = 0
        for fail_from in (False, True):
            for k in range(1, len(allocations) + 2):
                with self.subTest(k=k, fail_from=fail_from):
                    result, _ = run(stdin, k, fail_from)
                    self.assertEqual(result.err, b"", result)
                    self.check_outcome(result, baseline)
                    cases += 1
        return allocations, cases

    def check_outcome(self, result, baseline):
        if (result.code, result.out) == (baseline.code, baseline.out):
            return
        if result.code == harness.UNHANDLED_EXIT_CODE:
            pattern = OUT_OF_MEMORY_REPORT
        else:
            self.assertEqual(result.code, OUT_OF_MEMORY, result)
            pattern = PLAIN_OUT_OF_MEMORY
        match = pattern.search(result.out)
        self.assertIsNotNone(match, result)
        self.assertEqual(match.end(), len(result.out), "the report ends the output")
        self.assertTrue(baseline.out.startswith(result.out[:match.start()]),
                        "what comes before the report is the dialogue's own output")

    def test_every_allocation_fails_in_turn(self):
        sites = set()
        total = 0
        for stdin in (DIALOGUE, EARLY_END):
            allocations, cases = self.check_every_allocation(stdin)
            sites.update((caller, outer) for _, caller, outer in allocations)
            total += cases
        print(f"\nallocation failures: {len(sites)} allocation sites, {total} cases")


if __name__ == "__main__":
    unittest.main()
