"""Run-time errors from processor faults and from start-up: the plain report, its call chain and
the exit code, with the report addresses resolved against the executable's symbols."""

import os
import re
import resource
import signal
import subprocess
import unittest

import harness

from harness import FAULT_CHAIN, bare_routines, instruction, report_pattern


class FaultReportTest(unittest.TestCase):
    """Each processor fault becomes its run-time error at the faulting instruction."""

    # kind, run-time error, the instruction at the reported address (a pattern that the GNU and
    # the LLVM disassembler both meet), and whether the row holds for the Linux build only: the
    # alignment check is the kernel's, the 32-bit build has neither non-canonical addresses nor
    # SSE code, and wine reports wbinvd as an access violation.
    FAULTS = [
        ("divide", 200, r"idivl?\s+%ecx", False),
        ("null_write", 216, r"movl\s+\$(0x)?1,\s*\(%r..\)", False),
        ("invalid_opcode", 216, r"ud2", False),
        ("breakpoint", 255, r"int3", False),
        ("privileged", 218, r"hlt", False),
        ("privileged_two_byte", 218, r"wbinvd", True),
        ("noncanonical", 216, r"movl?\s+\(%r..\),\s*%eax", True),
        ("misaligned", 255, r"movl?\s+-(0x)?7\(%rsp\),\s*%eax", True),
        # The floating-point unit must be reset before the error: a finish routine that divides
        # by zero at shut-down would otherwise fault again and own the report.
        ("x87_divide", 200, r"f?wait", False),
        ("sse_divide", 200, r"divss", True),
    ]

    def test_reports_of_each_fault(self):
        for kind, number, _, linux_only in self.FAULTS:
            if linux_only and harness.CROSS:
                continue
            with self.subTest(kind):
                result = harness.run("fault_kinds", b"", kind)
                self.assertEqual(result.code, number, result)
                self.assertIsNotNone(report_pattern(number, len(FAULT_CHAIN)).fullmatch(result.out),
                                     result.out)
                self.assertEqual(result.err, b"")

    @harness.native_only("resolves x86-64 code addresses with the host binutils")
    def test_report_starts_at_the_faulting_instruction(self):
        routine_of = {"divide": "DivideByZero", "null_write": "WriteThroughNull",
                      "invalid_opcode": "InvalidOpcode", "breakpoint": "Breakpoint",
                      "privileged": "PrivilegedInstruction",
                      "privileged_two_byte": "WriteBackCaches",
                      "noncanonical": "LoadNonCanonical", "misaligned": "MisalignedLoad",
                      "x87_divide": "X87DivideByZero", "sse_divide": "SseDivideByZero"}
        for kind, number, expected_instruction, _ in self.FAULTS:
            with self.subTest(kind):
                result = harness.run("fault_kinds", b"", kind)
                match = report_pattern(number, len(FAULT_CHAIN)).fullmatch(result.out)
                self.assertIsNotNone(match, result)
                addresses = list(match.groups())
                self.assertRegex(instruction("fault_kinds", addresses[0]), expected_instruction)
                self.assertEqual(bare_routines("fault_kinds", addresses, first_is_exact=True),
                                 [routine_of[kind]] + FAULT_CHAIN)

    def test_stack_overflow(self):
        # Every frame of the chain is the recursion's: the walk of ReportOutput, a standard
        # handle, stops after nine lines.
        result = harness.run("fault_kinds", b"", "recursion")
        self.assertEqual(result.code, 202, result)
        match = report_pattern(202, 9).fullmatch(result.out)
        self.assertIsNotNone(match, result.out)
        self.assertEqual(result.err, b"")
        if not harness.CROSS:
            self.assertEqual(
                set(bare_routines("fault_kinds", match.groups(), first_is_exact=True)), {"Recurse"})

    @harness.native_only("the stack limit is a POSIX resource limit")
    def test_stack_overflow_without_a_stack_limit(self):
        # Without a limit the stack would grow until memory runs out; the run-time gives it the
        # reserve of the Windows executable instead, and the recursion overflows it.
        if resource.getrlimit(resource.RLIMIT_STACK)[1] != resource.RLIM_INFINITY:
            self.skipTest("the hard stack limit here does not allow an unlimited stack")

        def unlimited_stack():
            resource.setrlimit(resource.RLIMIT_STACK,
                               (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

        process = subprocess.run(harness.command("fault_kinds", "recursion"),
                                 capture_output=True, preexec_fn=unlimited_stack,
                                 timeout=harness.TIMEOUT)
        self.assertEqual(process.returncode, 202, process)
        self.assertIsNotNone(report_pattern(202, 9).fullmatch(process.stdout), process.stdout)
        self.assertEqual(process.stderr, b"")

    @harness.native_only("the trap flag of the continued thread is the POSIX layer's to clear")
    def test_single_step_trap(self):
        # A trap of warning severity, after the instruction that the trap flag stepped over. The
        # entered routine runs with the trap flag cleared: left set, it trapped again after its
        # first instruction, and again, until the seventeenth trap was left to the OS and the
        # process ended by SIGTRAP with no report.
        result = harness.run("fault_kinds", b"", "single_step")
        self.assertEqual((result.code, result.err), (255, b""), result)
        match = report_pattern(255, len(FAULT_CHAIN)).fullmatch(result.out)
        self.assertIsNotNone(match, result.out)
        self.assertEqual(bare_routines("fault_kinds", list(match.groups()), first_is_exact=True),
                         ["SingleStep"] + FAULT_CHAIN)

    def test_stack_overflow_whose_report_cannot_be_written(self):
        # The report runs on the reserve the overflow left the thread on, and its first write
        # fails: that failure is raised from the reserve and ends the program at once.
        with open("/dev/full", "wb") as full:
            result = harness.run("fault_kinds", b"", "recursion", "standard", stdout=full)
        self.assertEqual((result.code, result.err), (harness.UNHANDLED_EXIT_CODE, b""), result)

    def test_fault_after_the_exception_layer_started(self):
        result = harness.run("fault_kinds", b"", "divide", "standard")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE, result)
        match = re.match(rb"An unhandled exception occurred at \$([0-9A-F]{8}) :\r\n"
                         rb"EDivByZero : Division by zero\r\n  \$\1\r\n", result.out)
        self.assertIsNotNone(match, result.out)
        self.assertRegex(instruction("fault_kinds", match.group(1)), r"idiv")

    def test_faults_that_never_reach_the_entry_end_the_program(self):
        # Each fault's entry faults again before it reaches RunErrorAt; sixteen are let through,
        # the seventeenth ends the process with the faults' run-time error instead of looping.
        # Left to the OS, it ended the process by its signal.
        result = harness.run("fault_storm")
        self.assertEqual(result.out, b"entered\r\n" * 16)
        self.assertEqual((result.code, result.err), (216, b""), result)

    @harness.native_only("sends a POSIX signal")
    def test_sent_fault_signal_is_left_to_the_os(self):
        # SIGSEGV from kill() while the program waits for input: no fault to report, so the
        # signal's default action ends the process.
        with subprocess.Popen(harness.command("fault_sent_signal"), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as process:
            self.assertEqual(process.stdout.readline(), b"ready\r\n")
            process.send_signal(signal.SIGSEGV)
            out, err = process.communicate(timeout=harness.TIMEOUT)
        self.assertEqual((process.returncode, out, err), (-signal.SIGSEGV, b"", b""))


class PlainPathTest(unittest.TestCase):
    """Run-time errors before the exception layer: report, exit code and the order of shut-down."""

    def test_error_in_a_start_routine(self):
        # Module 3's start routine fails: module 4 never starts, module 3 does not count as
        # started, so only modules 2 and 1 finish, before the report.
        result = harness.run("chain_plain_path", b"", "startup")
        self.assertEqual(result.code, 2, result)
        steps = b"start 2\r\nstart 3\r\nfinish 2\r\nfinish 1\r\n"
        self.assertTrue(result.out.startswith(steps), result.out)
        match = report_pattern(2, 3).fullmatch(result.out[len(steps):])
        self.assertIsNotNone(match, result.out)
        self.assertEqual(result.err, b"")
        if not harness.CROSS:
            self.assertEqual(bare_routines("chain_plain_path", match.groups(), first_is_exact=False),
                             ["StartFailing", "StartModules", "Body", "RunProgram"])

    def test_number_keeps_its_low_16_bits(self):
        result = harness.run("chain_plain_path", b"", "wide")
        self.assertEqual(result.code, 1, result)
        match = report_pattern(1, 2).fullmatch(result.out)
        self.assertIsNotNone(match, result.out)
        if not harness.CROSS:
            self.assertEqual(bare_routines("chain_plain_path", match.groups(), first_is_exact=False),
                             ["FailWide", "Body", "RunProgram"])

    def test_an_error_with_no_layer_to_report_it_ends_with_its_number(self):
        # The lowest layer linked alone: nothing above it takes the run-time error over.
        result = harness.run("base_only")
        self.assertEqual((result.code, result.out, result.err), (203, b"", b""))

    def test_a_cxx_exception_before_the_exception_layer_is_run_time_error_217(self):
        # Nothing can report the exception yet: the unhandled path ends the program with the
        # fatal run-time error, whose report stands in that path.
        result = harness.run("chain_plain_path", b"", "throw")
        self.assertEqual((result.code, result.err), (harness.UNHANDLED_EXIT_CODE, b""), result)
        match = re.fullmatch(rb"Runtime error 217 at \$([0-9A-F]{8})\r\n  \$\1\r\n"
                             rb"(?:  \$[0-9A-F]{8,16}\r\n)+\r\n", result.out)
        self.assertIsNotNone(match, result.out)
        if not harness.CROSS:
            self.assertEqual(
                bare_routines("chain_plain_path", match.groups(), first_is_exact=False),
                ["RunUnhandledPath"])

    def test_a_cxx_exception_in_the_call_chain_ends_the_walk(self):
        # The second line of the walk throws: the walk ends there, the report ends with its empty
        # line, and the exit code stays the error's number.
        result = harness.run("chain_plain_path", b"", "throw-in-walk")
        self.assertEqual((result.code, result.err), (1, b""), result)
        match = report_pattern(1, 1).fullmatch(result.out)
        self.assertIsNotNone(match, result.out)
        if not harness.CROSS:
            self.assertEqual(
                bare_routines("chain_plain_path", match.groups(), first_is_exact=False),
                ["FailWithAThrowInTheWalk", "Body"])

    def test_null_address_writes_no_report(self):
        result = harness.run("chain_plain_path", b"", "null")
        self.assertEqual((result.code, result.out, result.err), (5, b"", b""))


if __name__ == "__main__":
    unittest.main()
