"""Failures that once ended without a report: raises from frames that C++ may not unwind, C++
exceptions that are not the run-time's own, faults that keep faulting, releases of blocks the
memory layer never handed out, and a start-up that cannot read the process's memory map."""

import re
import shutil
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


@harness.native_only("fails the system calls of the POSIX start-up with strace")
@unittest.skipIf(harness.SANITIZED, "the sanitizer's own start-up opens and reads files too")
@unittest.skipUnless(shutil.which("strace"), "needs strace")
class StackOverflowWithoutTheMemoryMap(unittest.TestCase):
    """Start-up reads the process's memory map to find the stack's low end; without it, a stack
    overflow is still told from other faults and reported."""

    def test_a_failed_open_or_read_of_the_map(self):
        for injection in ("openat:error=EMFILE", "openat:error=ENFILE", "read:error=EIO:when=1"):
            with self.subTest(injection):
                process = harness.subprocess.run(
                    ["strace", "-qq", "-f", "-e", "trace=none", "-e", "inject=" + injection,
                     harness.executable("fault_kinds"), "recursion"],
                    capture_output=True, timeout=harness.TIMEOUT)
                self.assertEqual(process.returncode, 202, process)
                self.assertRegex(process.stdout.decode("latin-1"),
                                 "^Runtime error 202 at " + ADDRESS + "\r\n(" + LINE + "){10}\r\n$")


if __name__ == "__main__":
    unittest.main()
