"""birthyear under valgrind's memcheck: no invalid access, no use of undefined memory, no block
lost, and at the end only the blocks that the program keeps to the end on purpose.

memcheck runs on birthyear_dynamic, the program's sources built with the program's flags and
linked against the shared C library (the static C library's start-up gives false reports). The
program ends through its own exit, not through the C library's exit handlers, so whatever is still
allocated then is reported: the test names each such block by the routine that took it.
"""

import collections
import os
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import harness
from harness import WORKED_INPUT, WORKED_OUTPUT

# Neither 0 nor 217: tells memcheck's own verdict from the program's exit code.
MEMCHECK_ERROR_EXIT_CODE = 99

# The blocks a run may end with, by the first routine of the allocation's stack (innermost first)
# that names one. An unhandled exception's object, with its message, and its record of the raise
# stay until the process ends, since the program ends from the report.
KEPT_BLOCK_KINDS = [
    ("basic_string", "exception message"),
    ("NewExceptionObject", "exception object"),
    ("RaiseAt", "raise record"),
]


def block_kind(stack):
    for function in stack:
        for marker, kind in KEPT_BLOCK_KINDS:
            if marker in function:
                return kind
    return "block of " + " < ".join(stack[:6])


class Memcheck:
    """One run under memcheck: the program's exit code and output, the errors memcheck found
    and the blocks still allocated at the end, counted by kind."""

    def __init__(self, stdin, stdout=None):
        with tempfile.TemporaryDirectory() as scratch:
            report = os.path.join(scratch, "memcheck.xml")
            process = subprocess.run(
                ["valgrind", "-q", "--leak-check=full", "--show-leak-kinds=all",
                 "--errors-for-leak-kinds=definite", "--track-origins=yes",
                 f"--error-exitcode={MEMCHECK_ERROR_EXIT_CODE}", "--xml=yes",
                 f"--xml-file={report}", harness.executable("birthyear_dynamic")],
                input=stdin if isinstance(stdin, bytes) else None,
                stdin=None if isinstance(stdin, bytes) else stdin,
                stdout=stdout if stdout is not None else subprocess.PIPE,
                stderr=subprocess.PIPE, timeout=harness.TIMEOUT)
            self.code, self.out, self.err = process.returncode, process.stdout, process.stderr
            self.errors, self.kept = [], collections.Counter()
            for error in ElementTree.parse(report).getroot().iter("error"):
                kind = error.findtext("kind")
                stack = [frame.findtext("fn") or frame.findtext("ip")
                         for frame in error.find("stack").iter("frame")]
                if kind in ("Leak_PossiblyLost", "Leak_StillReachable"):
                    blocks = int(error.find("xwhat").findtext("leakedblocks"))
                    self.kept[block_kind(stack)] += blocks
                else:
                    self.errors.append((kind, stack[:8]))


@unittest.skipIf(harness.CROSS, "valgrind runs native programs")
@unittest.skipIf(harness.SANITIZED, "the sanitizers and memcheck do not run together")
class UnderMemcheck(unittest.TestCase):
    def check_clean(self, run, code):
        self.assertEqual(run.errors, [])
        self.assertEqual(run.err, b"")
        self.assertEqual(run.code, code)

    def test_worked_example_frees_everything(self):
        run = Memcheck(WORKED_INPUT)
        self.check_clean(run, 0)
        self.assertEqual(run.out, WORKED_OUTPUT)
        self.assertEqual(dict(run.kept), {})

    def test_early_end_of_input_keeps_only_the_reported_exception(self):
        run = Memcheck(b"Ada\n")
        self.check_clean(run, 217)
        self.assertIn(b"EInOutError : Read past end of file\r\n", run.out)
        self.assertEqual(dict(run.kept),
                         {"exception object": 1, "exception message": 1, "raise record": 1})

    def test_failed_write_keeps_the_two_raised_exceptions(self):
        # The prompt's write fails, then so does the report of that failure: its check raises a
        # second EInOutError. "Disk Full" fits in the text's own storage and takes no block.
        with open(os.devnull, "rb") as nothing, open("/dev/full", "wb") as full:
            run = Memcheck(nothing, stdout=full)
        self.check_clean(run, 217)
        self.assertEqual(dict(run.kept), {"exception object": 2, "raise record": 2})


if __name__ == "__main__":
    unittest.main()
