"""Every kind of processor fault the platform can raise, in every place a fault can happen: each
case ends in the report of its row of the fault table and its exit code, with nothing on standard
error, within a few seconds. On the Windows build each case runs from the Windows parent, which
sees the whole 32-bit exit code.

The places are those of `fault_kinds KIND PLACE`: the program body, inside a protected region and
inside its clean-up, inside the report of an earlier fault, in every clean-up of nested regions,
in every flush of the report's stream, during start-up, before the exception layer has started
(the plain path), there with the plain report's walk faulting again, and in the body with the
reserve measured at shut-down. Two more dimensions are the POSIX build's only: a stack pointer
that points at no stack, and small limits on the stack and the address space."""

import concurrent.futures
import os
import re
import resource
import subprocess
import time
import unittest

import harness

LINUX = "linux"
WINDOWS = "windows"
PLATFORM = WINDOWS if harness.EXE_SUFFIX == ".exe" else LINUX

# Longer than any case takes, wine's start included; a case that runs into it loops or hangs.
BOUND = 10

ACCESS_VIOLATION = (216, "EAccessViolation : Access violation")
DIVISION_BY_ZERO = (200, "EDivByZero : Division by zero")
INVALID_OPERATION = (207, "EInvalidOp : Invalid floating point operation")
UNDERFLOW = (206, "EOverflow : Floating point underflow")
LOWER_SEVERITY = (255, "Exception : Unknown Run-Time error : 255")
OTHER_ERROR = (217, "EControlC : Control-C hit")
STACK_OVERFLOW = (202, "Exception : Unknown Run-Time error : 202")

# Each kind of fault and what it becomes on each platform: its run-time error and the class line
# of its report, or the reason the platform cannot raise it.
KINDS = {
    "divide": DIVISION_BY_ZERO,
    "x87_divide": DIVISION_BY_ZERO,
    "x87_invalid": INVALID_OPERATION,
    "x87_stack_underflow": INVALID_OPERATION,
    "x87_denormal": UNDERFLOW,
    "x87_overflow": (205, "EOverflow : Floating point overflow"),
    "x87_underflow": UNDERFLOW,
    "x87_inexact": INVALID_OPERATION,
    # Windows reports an SSE exception as STATUS_FLOAT_MULTIPLE_TRAPS, an error code of no row.
    "sse_divide": {LINUX: DIVISION_BY_ZERO, WINDOWS: OTHER_ERROR},
    "into": {LINUX: "into does not exist in 64-bit mode, and nothing else raises the overflow "
                    "trap",
             WINDOWS: (215, "EIntOverflow : Arithmetic overflow")},
    "bound": {LINUX: "bound does not exist in 64-bit mode",
              WINDOWS: (201, "ERangeError : Range check error")},
    "breakpoint": LOWER_SEVERITY,
    "single_step": LOWER_SEVERITY,
    "misaligned": {LINUX: LOWER_SEVERITY,
                   WINDOWS: "Windows leaves the processor's alignment check off"},
    "invalid_opcode": ACCESS_VIOLATION,
    "privileged": (218, "EPrivilege : Privileged instruction"),
    # Wine reports the two-byte privileged opcodes as access violations.
    "privileged_two_byte": {LINUX: (218, "EPrivilege : Privileged instruction"),
                            WINDOWS: ACCESS_VIOLATION},
    "null_read": ACCESS_VIOLATION,
    "null_write": ACCESS_VIOLATION,
    "noncanonical": {LINUX: ACCESS_VIOLATION, WINDOWS: "a 32-bit address is always canonical"},
    "execute_data": ACCESS_VIOLATION,
    "execute_null": ACCESS_VIOLATION,
    "recursion": STACK_OVERFLOW,
    "raise_error": {LINUX: "software exceptions are Windows's", WINDOWS: OTHER_ERROR},
    "raise_information": {LINUX: "software exceptions are Windows's", WINDOWS: LOWER_SEVERITY},
    "raise_access_violation": {LINUX: "software exceptions are Windows's",
                               WINDOWS: ACCESS_VIOLATION},
    "raise_noncontinuable": {LINUX: "software exceptions are Windows's", WINDOWS: OTHER_ERROR},
}

# A stack pointer that points at no stack: null, an unmapped page, read-only data, an address that
# is not canonical, the program's own data, each with a push; the stack's high end before a jump
# to nothing, and just above it, where the slot below the stack pointer is half beyond the stack;
# and null before faults of other kinds. Wine never hands such a fault to the filter: the process ends with exit code 0 and no
# report of its own.
WINE_WITHOUT_STACK = "wine ends a thread whose stack pointer is unusable without an exception"
BAD_STACKS = {
    "stack_null": ACCESS_VIOLATION,
    "stack_unmapped": ACCESS_VIOLATION,
    "stack_read_only": ACCESS_VIOLATION,
    "stack_noncanonical": ACCESS_VIOLATION,
    "stack_in_data": ACCESS_VIOLATION,
    "stack_top_bad_jump": ACCESS_VIOLATION,
    "stack_above_top": ACCESS_VIOLATION,
    "stack_null_divide": DIVISION_BY_ZERO,
    "stack_null_invalid_opcode": ACCESS_VIOLATION,
    "stack_null_breakpoint": LOWER_SEVERITY,
    "stack_null_privileged": (218, "EPrivilege : Privileged instruction"),
    "stack_null_read": ACCESS_VIOLATION,
}

PLACES = ["standard", "region", "cleanup", "report", "startup"]

# The limits a real environment sets, at sizes where the C library's own start-up completes: a
# small stack, a small address space (which stops the stack's growth before its limit), both.
MIB = 1 << 20
LIMITS = {
    "stack 1 MiB": [(resource.RLIMIT_STACK, MIB)],
    "address space 4 MiB": [(resource.RLIMIT_AS, 4 * MIB)],
    "stack 2 MiB, address space 8 MiB": [(resource.RLIMIT_STACK, 2 * MIB),
                                         (resource.RLIMIT_AS, 8 * MIB)],
}
LIMITED_KINDS = ["recursion", "null_write", "divide", "x87_divide", "stack_null"]

# The reserve an entry runs on when the faulting stack cannot take it (platform/fault_continuation.h).
RESERVE_SIZE = 256 << 10

ADDRESS = r"\$([0-9A-F]{8})"
LINE = r"  \$[0-9A-F]{8}\r\n"


def report(class_line, first_group):
    """The whole unhandled-exception report, with any number of backtrace lines after the
    exception address, which stands twice (regular expression group `first_group`)."""
    return ("An unhandled exception occurred at " + ADDRESS + " :\r\n" + re.escape(class_line)
            + "\r\n  \\$\\" + str(first_group) + "\r\n(?:" + LINE + ")*\r\n")


def expected(place, number, class_line):
    """The pattern of the whole output and the exit code of a fault of `number` at `place`."""
    if place in ("startup", "startup_chain"):
        return ("Runtime error " + str(number) + " at " + ADDRESS + "\r\n  \\$\\1\r\n(?:"
                + LINE + ")*\r\n"), number
    if place == "region":
        return "released\r\n" + report(class_line, 1), harness.UNHANDLED_EXIT_CODE
    if place == "report":
        # The report of the write through null breaks off at its first backtrace line.
        return ("An unhandled exception occurred at " + ADDRESS
                + " :\r\nEAccessViolation : Access violation\r\n"
                + report(class_line, 2)), harness.UNHANDLED_EXIT_CODE
    return report(class_line, 1), harness.UNHANDLED_EXIT_CODE


# The routine the first chain line names: the faulting routine's caller, RunFault, but for a
# recursion, whose routine calls itself, a call through a bad routine pointer, whose entry looks
# called from the place of the call, and an exception raised in software, whose faulting routine
# is the system's RaiseException, called from the routine of its kind. An overflow of the reserve has no chain lines (its
# chain lay on the reserve, which its entry starts over), nor has a plain report of an error
# recorded at address null, nor the plain report whose walk a fault ended at its first line.
FIRST_CALLERS = {"recursion": "Recurse", "recursion_above_mapping": "Recurse",
                 "execute_data": "ExecuteData", "execute_null": "ExecuteNull",
                 "raise_error": "RaiseErrorException",
                 "raise_information": "RaiseInformationException",
                 "raise_access_violation": "RaiseAccessViolation",
                 "raise_noncontinuable": "RaiseNoncontinuable"}
NO_CHAIN = [("recursion", "nested"), ("execute_null", "startup")]


def first_caller(kind, place):
    if (kind, place) in NO_CHAIN or place == "startup_chain":
        return []
    return [FIRST_CALLERS.get(kind, "RunFault")]


def row_of(table, kind):
    """The kind's row on this platform: (number, class line), or the reason it cannot be made."""
    row = table[kind]
    return row[PLATFORM] if isinstance(row, dict) else row


# On Windows the cases of every place run a few at a time under the test run's one wine server,
# ahead of the checks, which take each result as they come to it; a case not run ahead runs then.
AHEAD = 4
_ahead = {}


def run_ahead(cases):
    """Starts the runs of `cases`, (kind, place) pairs, on AHEAD threads."""
    pool = concurrent.futures.ThreadPoolExecutor(AHEAD)
    for kind, place in cases:
        _ahead[(kind, place)] = pool.submit(run_now, kind, place)
    pool.shutdown(wait=False)


def run_case(kind, place, limits=()):
    """Runs one case and returns (exit code, standard output, standard error, seconds)."""
    if not limits and (kind, place) in _ahead:
        return _ahead.pop((kind, place)).result()
    return run_now(kind, place, limits)


def run_now(kind, place, limits=(), more=()):
    def set_limits():
        for limit, size in limits:
            resource.setrlimit(limit, (size, resource.getrlimit(limit)[1]))

    args = [kind] + ([place] if place else []) + list(more)
    command = (harness.command("parent", "fault_kinds", *args) if PLATFORM == WINDOWS
               else harness.command("fault_kinds", *args))
    began = time.monotonic()
    process = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=BOUND, preexec_fn=set_limits if limits else None)
    seconds = time.monotonic() - began
    if PLATFORM == WINDOWS:
        err, _, code = process.stderr.rpartition(b"exit code ")
        if process.returncode != 0 or not code.endswith(b"\r\n"):
            raise AssertionError(f"the parent failed: {process}")
        return int(code), process.stdout, err, seconds
    return process.returncode, process.stdout, process.stderr, seconds


class FaultMatrix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if PLATFORM == WINDOWS:
            run_ahead([(kind, place) for place in ["nested", "flush"] + PLACES for kind in KINDS
                       if not isinstance(row_of(KINDS, kind), str)])

    def check(self, kind, place, row, limits=()):
        number, class_line = row
        pattern, exit_code = expected(place, number, class_line)
        if kind == "execute_null" and place == "startup":
            # The plain path records the error at the fault's address, here null, and a run-time
            # error recorded with a null address writes no report.
            pattern = ""
        code, out, err, _ = run_case(kind, place, limits)
        self.assertEqual((code, err), (exit_code, b""), out)
        self.assertRegex(out.decode("latin-1"), "^" + pattern + "$")
        # The line after the place names the faulting routine's caller: an entry that looked
        # called from elsewhere (a return address one byte off, say) names the place twice.
        chain = re.findall(rb"^  \$([0-9A-F]{8})\r$", out, re.M)[1:2]
        self.assertEqual(harness.bare_routines("fault_kinds", chain, False),
                         first_caller(kind, place), out)
        return out

    def test_every_kind_in_every_place(self):
        for kind in KINDS:
            row = row_of(KINDS, kind)
            for place in PLACES:
                with self.subTest(kind=kind, place=place):
                    if isinstance(row, str):
                        self.skipTest(row)
                    self.check(kind, place, row)

    def test_every_kind_again_in_every_clean_up_of_nested_regions(self):
        # The body faults, then the clean-up of each of fifteen regions around it faults with the
        # same kind again: sixteen exceptions at once, each entered below the one before, the
        # report the last one's. A noncontinuable exception, which the filter enters itself,
        # left the system's dispatch records behind, and wine then ended the process with the
        # next exception's code; each nested software exception took more of the reserve than
        # it had, and wine ended the process with 0.
        # After an overflow the clean-ups run on the reserve, and a recursion there overflows the
        # reserve in turn: that overflow is reported as one, from the reserve's top again, with
        # the clean-ups left that would need the stack no longer there. It was reported as an access
        # violation with no chain line, and wine ended the process with 0 and no output.
        for kind in KINDS:
            row = row_of(KINDS, kind)
            with self.subTest(kind=kind):
                if isinstance(row, str):
                    self.skipTest(row)
                self.check(kind, "nested", row)

    def test_every_kind_again_in_every_flush_of_the_report(self):
        # The body faults, then the report's stream faults with the same kind at every flush: no
        # byte of the report reaches the OS but its first line, written out at shut-down once for
        # each of the two reports begun, and the program ends with 217. After an overflow the
        # report runs on the reserve, whose flushes overflow it; each overflow of the reserve
        # starts again at its top, and the program ends as for every other kind. Wine ended the
        # process with 0. So does a stack pointer that points at no stack (not under wine): the
        # flush's fault enters below its frame on the reserve. Entered at the reserve's top, over
        # the report's frames, it ended the program with no output.
        rows = dict(KINDS, **(BAD_STACKS if PLATFORM == LINUX else {}))
        for kind in rows:
            row = row_of(rows, kind)
            with self.subTest(kind=kind):
                if isinstance(row, str):
                    self.skipTest(row)
                code, out, err, _ = run_case(kind, "flush")
                self.assertEqual((code, err), (harness.UNHANDLED_EXIT_CODE, b""), out)
                first_line = "An unhandled exception occurred at " + ADDRESS + " :\r\n"
                self.assertRegex(out.decode("latin-1"), "^" + first_line + first_line + "$")

    def test_an_overflow_of_the_reserve_in_the_walk_after_an_overflow_in_start_up(self):
        # The plain report of an overflow during start-up runs on the reserve, and the first line
        # of its walk recurses there until the reserve overflows: inside the walk's protected
        # region, whose frame the entry of that overflow starts over at the reserve's top. The
        # filter abandons the region first, and the second overflow is recorded and reported
        # whole, with the recursion's chain. Left open, the region was resumed in its
        # overwritten frame, and the stack protector aborted the process. A fault of another
        # kind in the walk ends the walk quietly.
        first = "Runtime error 202 at " + ADDRESS + "\r\n  \\$\\1\r\n"
        second = ("Runtime error 202 at " + ADDRESS + "\r\n  \\$\\2\r\n(" + LINE
                  + "){1,9}\r\n")
        code, out, err, _ = run_case("recursion", "startup_chain")
        self.assertEqual((code, err), (202, b""), out)
        self.assertRegex(out.decode("latin-1"), "^" + first + second + "$")
        chain = re.findall(rb"^  \$([0-9A-F]{8})\r$", out, re.M)[3:]
        self.assertEqual(set(harness.bare_routines("fault_kinds", chain, False)), {"Recurse"})
        for kind in ["divide", "null_write"]:
            with self.subTest(kind=kind):
                self.check(kind, "startup_chain", row_of(KINDS, kind))

    def test_an_entry_and_its_report_stay_well_inside_the_reserve(self):
        # What the entry of a fault on the reserve, its raise and its report have used of the
        # reserve by shut-down: a sixteenth of it at most, so that the sixteen faults that may
        # wait at once fit one below the other.
        # Windows enters a software exception on the reserve as well, and a noncontinuable one
        # from the filter.
        kinds = ["recursion"] + (list(BAD_STACKS) if PLATFORM == LINUX else
                                 ["raise_error", "raise_noncontinuable"])
        for kind in kinds:
            with self.subTest(kind=kind):
                number, class_line = row_of(dict(KINDS, **BAD_STACKS), kind)
                code, out, err, _ = run_case(kind, "reserve")
                self.assertEqual((code, err), (harness.UNHANDLED_EXIT_CODE, b""), out)
                match = re.fullmatch(report(class_line, 1) + r"reserve used: (\d+)\r\n",
                                     out.decode("latin-1"))
                self.assertIsNotNone(match, out)
                self.assertLess(int(match.group(2)), RESERVE_SIZE // 16, out)

    @unittest.skipIf(PLATFORM == WINDOWS, WINE_WITHOUT_STACK)
    def test_a_stack_pointer_that_points_at_no_stack(self):
        # The continuation may not write below such a stack pointer: the faulting routine
        # continues on the reserve, and its frame pointer still gives the chain. The data a
        # stack pointer pointed into stays as it was (the finish routine of the plain run says
        # "data written" otherwise).
        # The report names the faulting routine first, whose caller is RunFault, and not the
        # fault handler, in which the continuation's write below such a stack pointer faulted.
        # Nested in the clean-ups, which run on the reserve after the first such fault, each
        # entry starts below the faulting frame: started at the reserve's top, over the frames
        # of the entry before, it left the report with no chain.
        for kind, row in BAD_STACKS.items():
            if kind == "stack_noncanonical" and PLATFORM != LINUX:
                continue
            for place in ["standard", "region", "startup", "nested"]:
                with self.subTest(kind=kind, place=place):
                    out = self.check(kind, place, row)
                    chain = re.findall(rb"^  \$([0-9A-F]{8})\r$", out, re.M)[1:2]
                    self.assertEqual(harness.bare_routines("fault_kinds", chain, False),
                                     ["RunFault"], out)
            with self.subTest(kind=kind, place="plain"):
                code, out, err, _ = run_case(kind, "")
                self.assertEqual((code, err), (row[0], b""), out)
                self.assertNotIn(b"data written", out)

    @unittest.skipIf(PLATFORM == WINDOWS, WINE_WITHOUT_STACK)
    def test_a_frame_pointer_that_points_at_no_frame(self):
        # Neither the stack pointer nor the frame pointer is usable: the report names the
        # faulting push and writes no chain line rather than wrong ones.
        av = ACCESS_VIOLATION[1].encode()
        outputs = {
            "": (216, rb"Runtime error 216 at \$([0-9A-F]{8})\r\n  \$\1\r\n\r\n"),
            "standard": (217, rb"An unhandled exception occurred at \$([0-9A-F]{8}) :\r\n"
                              + av + rb"\r\n  \$\1\r\n\r\n"),
            "region": (217, rb"released\r\nAn unhandled exception occurred at \$([0-9A-F]{8})"
                            rb" :\r\n" + av + rb"\r\n  \$\1\r\n\r\n"),
        }
        for place, (exit_code, pattern) in outputs.items():
            with self.subTest(place=place):
                code, out, err, _ = run_case("stack_and_frame_null", place)
                self.assertEqual((code, err), (exit_code, b""), out)
                self.assertRegex(out, b"^" + pattern + b"$")

    @unittest.skipIf(PLATFORM == WINDOWS, "wine's dispatcher writes below the stack pointer "
                                          "before any filter runs")
    @unittest.skipIf(harness.SANITIZED, "the reserve is part of the alternate stack there, "
                                        "where the kernel's signal frame must fit above its "
                                        "low end")
    def test_a_fault_with_the_stack_pointer_low_on_the_reserve(self):
        # A routine on the reserve that took nearly all of it, then a fault of another kind: the
        # kernel writes the signal frame at the alternate stack's top, not below the stack
        # pointer, where it does not fit. The entry starts below the stack pointer; where its
        # report does not fit above the reserve's low end, it runs the reserve over, and the
        # report is that overflow's; in a build whose report takes more of the reserve (the
        # unoptimised one), the fault's report begins and the overflow comes inside it, where an
        # overflow is reported as an error of no class of its own.
        fault = report(ACCESS_VIOLATION[1], 1)
        overflow = report(STACK_OVERFLOW[1], 1)
        overflow_in_report = ("An unhandled exception occurred at " + ADDRESS + " :\r\n"
                              + report("Exception : Unknown Run-Time error : 202", 2))
        for distance in [0, 16, 64, 256, 1024, 2048, 3072, 3328, 4096, 64 << 10]:
            with self.subTest(distance=distance):
                code, out, err, _ = run_now("low_on_reserve", "standard", (), [str(distance)])
                self.assertEqual((code, err), (harness.UNHANDLED_EXIT_CODE, b""), out)
                reports = ([fault] if distance >= 16 << 10 else
                           [fault, overflow, overflow_in_report])
                self.assertTrue(any(re.fullmatch(pattern, out.decode("latin-1"))
                                    for pattern in reports), out)

    @unittest.skipIf(PLATFORM == WINDOWS, "the limits are POSIX resource limits")
    @unittest.skipIf(harness.SANITIZED, "the sanitizer reserves more address space than any "
                                        "such limit allows")
    def test_small_stack_and_address_space_limits(self):
        rows = dict(KINDS, **BAD_STACKS)
        for name, limits in LIMITS.items():
            for kind in LIMITED_KINDS:
                for place in ["standard", "region"]:
                    with self.subTest(limits=name, kind=kind, place=place):
                        self.check(kind, place, row_of(rows, kind), limits)

    @unittest.skipIf(PLATFORM == WINDOWS, "places a mapping with the POSIX mmap")
    def test_a_stack_overflow_into_a_mapping_below_the_stack(self):
        # A mapping under the stack stops its growth before the limit; the fault is still an
        # overflow.
        self.check("recursion_above_mapping", "standard", STACK_OVERFLOW)


if __name__ == "__main__":
    unittest.main()
