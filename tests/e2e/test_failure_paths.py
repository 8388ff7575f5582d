"""Failures that once ended without a report: raises from frames that C++ may not unwind, C++
exceptions that are not the run-time's own, faults that keep faulting, releases of blocks the
memory layer never handed out, and a start-up whose requests the OS refuses."""

import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest

import harness

ADDRESS = r"\$([0-9A-F]{8})"
LINE = "  " + ADDRESS + "\r\n"
# An address in a shared library of the sanitized build has more digits.
ANY_ADDRESS = r"\$([0-9A-F]{8,16})"
ANY_LINE = "  " + ANY_ADDRESS + "\r\n"
RELEASED = b"released\r\n"


def report(class_line, lines):
    """The whole report with `lines` backtrace lines after the exception address."""
    return ("An unhandled exception occurred at " + ADDRESS + " :\r\n" + re.escape(class_line)
            + "\r\n" + LINE + LINE * lines + "\r\n")


def plain(name):
    """A routine's name without the suffix of a copy the compiler made of it."""
    return harness.without_parameters(re.sub(r" \[clone [^]]*\]$", "", name))


def scope(name):
    """A routine of the test program's anonymous namespace, as each build's symbols name it: the
    Windows build's symbols hold the bare name."""
    return name.rsplit("::", 1)[-1] if harness.CROSS else "(anonymous namespace)::" + name


class FailurePaths(unittest.TestCase):
    def run_scenario(self, scenario, class_line, chain, released=RELEASED, fault=False):
        """Runs one scenario and checks the whole report, the routines of its chain (innermost
        first, the first one holding the place of the failure: the faulting instruction itself
        for a fault, else the return point after a call) and the region's clean-up."""
        result = harness.run("failure_paths", b"", scenario)
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE, result)
        self.assertEqual(result.err, released, result)
        match = re.fullmatch(report(class_line, len(chain) - 1), result.out.decode("latin-1"))
        self.assertIsNotNone(match, result.out)
        addresses = [int(a, 16) for a in match.groups()]
        self.assertEqual(addresses[0], addresses[1], "the address stands twice")
        names = harness.routines("failure_paths", [addresses[0]] + addresses[2:],
                                 first_is_exact=fault)
        self.assertEqual([plain(n) for n in names[1:]], [scope(n) for n in chain[1:]])
        self.assertRegex(names[0], chain[0])

    def test_raises_out_of_frames_that_may_not_be_unwound(self):
        # A noexcept routine that overflows the stack or writes through null, and a destructor
        # (noexcept by the language) that releases what the layer never handed out: each leaves
        # through the region's clean-up into the report.
        # The recursion fills the sixteen return addresses a raise records.
        self.run_scenario("noexcept-overflow", "Exception : Unknown Run-Time error : 202",
                          ["RecurseNoexcept"] * 17, fault=True)
        self.run_scenario("noexcept-null-write", "EAccessViolation : Access violation",
                          ["WriteThroughNullNoexcept", "RunScenario", "Body"], fault=True)
        self.run_scenario("destructor-release", "EInvalidPointer : Invalid pointer operation",
                          ["ReleaseMemory", "ReleasesAForeignBlock::~ReleasesAForeignBlock",
                           "ReleaseInDestructor", "RunScenario", "Body"])

    def test_a_cxx_exception_nothing_catches(self):
        # Reported at the throw, as an object outside the Exception tree; thrown inside a region,
        # it passes through the region's clean-up first.
        line = "Exception object int is not of class Exception."
        if harness.SANITIZED:
            # The C++ run-time is a shared library there, whose throw entry the sanitizer
            # stands in for: the report starts in the run-time instead of at the throw.
            for scenario, released in (("throw", RELEASED), ("throw-in-body", b"")):
                result = harness.run("failure_paths", b"", scenario)
                self.assertEqual((result.code, result.err), (harness.UNHANDLED_EXIT_CODE, released), result)
                self.assertRegex(result.out.decode("latin-1"),
                                 "^An unhandled exception occurred at " + ANY_ADDRESS + " :\r\n"
                                 + re.escape(line) + "\r\n(" + ANY_LINE + ")+\r\n$")
            return
        self.run_scenario("throw", line, ["ThrowInt", "RunScenario", "Body"])
        self.run_scenario("throw-in-body", line, ["Body"], released=b"")

    def test_a_cxx_exception_thrown_again_is_reported_where_it_was_thrown_again(self):
        # Thrown again from its handler, and from an exception pointer.
        line = "Exception object int is not of class Exception."
        cases = {
            "rethrow": ["RethrowInt", "RunScenario", "Body"],
            "rethrow-pointer": ["RethrowPointer", "RunScenario", "Body"],
        }
        for scenario, chain in cases.items():
            with self.subTest(scenario):
                if harness.SANITIZED:
                    # The throw entries are the sanitizer's, in a shared library.
                    result = harness.run("failure_paths", b"", scenario)
                    self.assertEqual((result.code, result.err),
                                     (harness.UNHANDLED_EXIT_CODE, RELEASED), result)
                    self.assertRegex(result.out.decode("latin-1"),
                                     "^An unhandled exception occurred at " + ANY_ADDRESS
                                     + " :\r\n" + re.escape(line) + "\r\n(" + ANY_LINE
                                     + ")+\r\n$")
                    continue
                self.run_scenario(scenario, line, chain)

    def test_the_cxx_run_times_end_inside_a_handler_is_reported_from_there(self):
        # The caught exception's throw has been unwound: the report starts where the C++
        # run-time's end called into the run-time, and goes on through the caller frames
        # (the C++ run-time keeps no frame records, so the routine that called it is not among
        # them). At the end of a long chain too, where looking for the throw gives up.
        line = "Exception object int is not of class Exception."
        for scenario, count, callers in (("terminate-in-handler", 2, ["RunScenario", "Body"]),
                                         ("deep-terminate-in-handler", 16,
                                          ["TerminateInHandler"] * 16)):
            with self.subTest(scenario):
                result = harness.run("failure_paths", b"", scenario)
                self.assertEqual((result.code, result.err),
                                 (harness.UNHANDLED_EXIT_CODE, RELEASED), result)
                match = re.fullmatch("An unhandled exception occurred at " + ANY_ADDRESS
                                     + " :\r\n" + re.escape(line) + "\r\n" + ANY_LINE
                                     + LINE * count + "\r\n", result.out.decode("latin-1"))
                self.assertIsNotNone(match, result.out)
                self.assertEqual(match.group(1), match.group(2), "the address stands twice")
                names = harness.routines("failure_paths", [int(a, 16) for a in match.groups()[2:]])
                self.assertEqual([plain(n) for n in names], [scope(n) for n in callers])

    def test_a_cxx_exception_that_leaves_a_noexcept_routine(self):
        # g++ ends the program at the throw, which is then reported there; clang first unwinds
        # to the noexcept routine, and the report starts at the C++ run-time's end, as for an
        # end inside a handler.
        result = harness.run("failure_paths", b"", "throw-from-noexcept")
        self.assertEqual((result.code, result.err), (harness.UNHANDLED_EXIT_CODE, RELEASED), result)
        line = "Exception object int is not of class Exception."
        if harness.SANITIZED:
            # The C++ run-time is a shared library there, without frame records to follow.
            self.assertRegex(result.out.decode("latin-1"),
                             "^An unhandled exception occurred at " + ANY_ADDRESS + " :\r\n"
                             + re.escape(line) + "\r\n(" + ANY_LINE + ")+\r\n$")
            return
        match = re.fullmatch("An unhandled exception occurred at " + ANY_ADDRESS + " :\r\n"
                             + re.escape(line) + "\r\n" + ANY_LINE + "(?:" + LINE + ")?"
                             + LINE * 2 + "\r\n", result.out.decode("latin-1"))
        self.assertIsNotNone(match, result.out)
        addresses = [int(a, 16) for a in match.groups()[1:] if a is not None]
        names = [plain(n) for n in harness.routines("failure_paths", addresses)]
        at_the_throw = [scope(n) for n in ["ThrowInt", "ThrowFromNoexcept", "RunScenario", "Body"]]
        at_the_end = [scope(n) for n in ["RunScenario", "Body"]]
        self.assertIn(names, [at_the_throw, names[:1] + at_the_end])

    def test_the_cxx_run_times_end_without_an_exception_is_run_time_error_217(self):
        # No exception to report: a fatal error of the run-time, on the plain path, with no
        # region's clean-up.
        result = harness.run("failure_paths", b"", "terminate")
        self.assertEqual((result.code, result.err), (harness.UNHANDLED_EXIT_CODE, b""), result)
        # Between the error's place and the program's frames, a line for the C++ run-time's end.
        somewhere = r"(?:  \$[0-9A-F]{8,16}\r\n)+?"
        match = re.fullmatch("Runtime error 217 at " + ADDRESS + r"\r\n  \$\1\r\n" + somewhere
                             + LINE * 3 + "\r\n", result.out.decode("latin-1"))
        self.assertIsNotNone(match, result.out)
        names = harness.routines("failure_paths", [int(a, 16) for a in match.groups()])
        self.assertEqual([plain(n) for n in names],
                         [scope("RaiseForeignException"), scope("RunScenario"), scope("Body"),
                          "RunProgram"])

    def test_an_unwinder_that_faults_is_reported_once(self):
        # The throw's unwinder follows a damaged frame link and faults: the fault is reported
        # where it happened, at once, instead of faulting again on its way to the report.
        result = harness.run("failure_paths", b"", "throw-damaged-frame")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE, result)
        self.assertEqual(result.err, RELEASED)
        self.assertRegex(result.out.decode("latin-1"),
                         "^An unhandled exception occurred at " + ANY_ADDRESS
                         + " :\r\nEAccessViolation : Access violation\r\n(" + ANY_LINE
                         + ")+\r\n$")

    def test_a_report_that_faults_every_time_ends(self):
        # Each backtrace line faults: the fault inside the first report is reported in its turn,
        # the fault inside that report ends the program.
        result = harness.run("failure_paths", b"", "fault-in-every-report")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE, result)
        self.assertEqual(result.err, RELEASED)
        self.assertRegex(result.out.decode("latin-1"),
                         "^(An unhandled exception occurred at " + ADDRESS
                         + " :\r\nEAccessViolation : Access violation\r\n){2}$")

    def test_a_report_stream_whose_every_transfer_faults_ends(self):
        # Every line end of the report and every flush of shut-down faults again: the faults
        # take the sixteen waiting places, and the next one ends the program with 217. It was
        # left to the OS, which ended the process by SIGSEGV.
        result = harness.run("failure_paths", b"", "fault-in-every-report-transfer")
        self.assertEqual((result.code, result.out, result.err),
                         (harness.UNHANDLED_EXIT_CODE, b"", RELEASED))

    def test_releases_of_blocks_the_layer_does_not_hold(self):
        # A wild pointer, the first byte of a page whose previous page may not be read, a stack
        # address, another allocator's block and a block released before: each is found out
        # without reading memory the layer does not own.
        cases = {
            "release-wild": "Release",
            "release-page-start": "Release",
            "release-stack": "Release",
            "release-foreign": "Release",
            "release-twice": "Release",
        }
        for scenario, caller in cases.items():
            with self.subTest(scenario):
                self.run_scenario(scenario, "EInvalidPointer : Invalid pointer operation",
                                  ["ReleaseMemory", caller, "RunScenario", "Body"])


# The two faults whose telling apart rests on what start-up finds out about the stack.
OVERFLOW = ("recursion", 202, 9)
NULL_WRITE = ("null_write", 216, len(harness.FAULT_CHAIN))


@harness.native_only("fails the system calls of the POSIX start-up with strace")
@unittest.skipIf(harness.SANITIZED, "the sanitizer's own start-up makes these calls too")
@unittest.skipUnless(shutil.which("strace"), "needs strace")
class StartUpRefusedByTheOs(unittest.TestCase):
    """Start-up asks the OS for the stack's limit, for a limit when there is none, for the
    alternate stack that the fault handler runs on, and for the limit again as the stack
    reserve. Each refused in turn, a stack overflow is still told from other faults, and each
    is reported."""

    def start_up_calls(self, preexec):
        """strace's numbers of what start-up asks for, after the constructor that ignores
        SIGXFSZ: the first query of the stack limit, the limit set when there is none, the
        alternate stack, and the query of the reserve once the handler is in place."""
        with tempfile.TemporaryDirectory() as scratch:
            trace = os.path.join(scratch, "trace")
            subprocess.run(["strace", "-qq", "-f", "-e", "trace=prlimit64,mmap,rt_sigaction",
                            "-o", trace, harness.executable("fault_kinds"), "none"],
                           capture_output=True, preexec_fn=preexec, timeout=harness.TIMEOUT)
            with open(trace) as lines:
                calls = [line for line in lines if not line.startswith("+++")]
        numbers, seen = {}, {"prlimit64": 0, "mmap": 0}
        started = handled = False
        for line in calls:
            name = line.split("(", 1)[0].split()[-1]
            if name in seen:
                seen[name] += 1
            if "rt_sigaction(SIGXFSZ" in line:
                started = True
            elif "rt_sigaction(SIGTRAP" in line:
                handled = True
            elif started and name == "prlimit64" and "RLIMIT_STACK" in line:
                query = "RLIMIT_STACK, NULL" in line
                key = ("reserve" if handled else "limit") if query else "set limit"
                numbers.setdefault(key, ("prlimit64", seen[name]))
            elif started and name == "mmap" and "MAP_NORESERVE" in line:
                numbers.setdefault("alternate stack", ("mmap", seen[name]))
        return numbers

    def run_refused(self, refused, error, preexec, kinds):
        numbers = self.start_up_calls(preexec)
        self.assertIn(refused, numbers)
        call, number = numbers[refused]
        for kind, run_error, chain_lines in kinds:
            with self.subTest(refused=refused, kind=kind), \
                    tempfile.TemporaryDirectory() as scratch:
                # strace injects only into the calls it traces.
                trace = os.path.join(scratch, "trace")
                process = subprocess.run(
                    ["strace", "-qq", "-f", "-e", f"trace={call}", "-e", "signal=none", "-e",
                     f"inject={call}:error={error}:when={number}", "-o", trace,
                     harness.executable("fault_kinds"), kind],
                    capture_output=True, preexec_fn=preexec, timeout=harness.TIMEOUT)
                with open(trace) as lines:
                    self.assertEqual(sum("(INJECTED)" in line for line in lines), 1)
                self.assertEqual(process.returncode, run_error, process)
                self.assertIsNotNone(harness.report_pattern(run_error, chain_lines)
                                     .fullmatch(process.stdout), process.stdout)

    def test_the_stack_limit_unreadable(self):
        self.run_refused("limit", "EPERM", None, [OVERFLOW, NULL_WRITE])

    def test_the_stack_reserve_unreadable(self):
        self.run_refused("reserve", "EPERM", None, [OVERFLOW])

    def test_no_alternate_stack(self):
        # The handler and the reserve then lie in a static area, without a guard page.
        self.run_refused("alternate stack", "ENOMEM", None, [OVERFLOW, NULL_WRITE])

    # Without a limit the stack would grow until memory runs out: no overflow is tried here.
    @unittest.skipIf(resource.getrlimit(resource.RLIMIT_STACK)[1] != resource.RLIM_INFINITY,
                     "the hard stack limit here does not allow an unlimited stack")
    def test_no_stack_limit_and_none_can_be_set(self):
        def unlimited():
            resource.setrlimit(resource.RLIMIT_STACK,
                               (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        self.run_refused("set limit", "EPERM", unlimited, [NULL_WRITE])

    @unittest.skipIf(resource.getrlimit(resource.RLIMIT_STACK)[1] != resource.RLIM_INFINITY,
                     "the hard stack limit here does not allow a limit this high")
    def test_a_stack_limit_beyond_the_address_space(self):
        def beyond():
            resource.setrlimit(resource.RLIMIT_STACK, (1 << 62, resource.RLIM_INFINITY))
        # A limit, however high, is left as it is.
        self.assertNotIn("set limit", self.start_up_calls(beyond))
        kind, run_error, chain_lines = NULL_WRITE
        process = subprocess.run(harness.command("fault_kinds", kind), capture_output=True,
                                 preexec_fn=beyond, timeout=harness.TIMEOUT)
        self.assertEqual(process.returncode, run_error, process)
        self.assertIsNotNone(harness.report_pattern(run_error, chain_lines)
                             .fullmatch(process.stdout), process.stdout)


if __name__ == "__main__":
    unittest.main()
