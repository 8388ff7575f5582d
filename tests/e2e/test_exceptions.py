"""Run-time errors as exceptions, and the report of an exception nobody handles."""

import os
import re
import resource
import subprocess
import tempfile
import unittest

import harness

ADDRESS = r"\$([0-9A-F]{8})"
LINE = r"  " + ADDRESS + "\r\n"


def report_pattern(class_line, backtrace_lines):
    """The whole unhandled-exception report, with its addresses captured."""
    return ("An unhandled exception occurred at " + ADDRESS + " :\r\n" + re.escape(class_line)
            + "\r\n" + LINE * (1 + backtrace_lines) + "\r\n")


def in_program(name):
    """A routine of a test program's anonymous namespace, as each build's symbols name it."""
    return name if harness.CROSS else "(anonymous namespace)::" + name


class UnhandledReportShapes(unittest.TestCase):
    """The report's exact lines, from a test program that raises one chosen exception."""

    def report(self, scenario):
        result = harness.run("raise_report", b"", scenario)
        self.assertEqual(result.err, b"")
        return result

    def test_report_lines_for_each_kind_of_object(self):
        cases = [
            # scenario, class line, backtrace lines after the exception address
            ("outermost", "ERangeError : Range check error", 0),
            ("empty", "Exception : ", 0),
            ("linebreak", "EConvertError : first\r\nsecond", 0),
            ("long", "Exception : " + "m" * 400, 0),
            ("foreign", "Exception object TForeignObject is not of class Exception.", 0),
            ("oom", "EOutOfMemory : Out of memory", 2),
            ("oom-region", "EOutOfMemory : Out of memory", 3),
        ]
        for scenario, class_line, count in cases:
            with self.subTest(scenario=scenario):
                result = self.report(scenario)
                self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
                match = re.fullmatch(report_pattern(class_line, count),
                                     result.out.decode("latin-1"))
                self.assertIsNotNone(match, result.out)
                self.assertEqual(match.group(1), match.group(2), "the address stands twice")

    def test_a_deep_chain_records_sixteen_return_addresses(self):
        result = self.report("deep")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        text = result.out.decode("latin-1")
        self.assertRegex(text, "^" + report_pattern("EDivByZero : Division by zero", 16) + "$")
        self.assertEqual(len(text.split("\r\n")), 21)  # twenty lines and the end

    def test_the_addresses_resolve_to_the_chain_of_callers(self):
        result = self.report("oom-region")
        addresses = [int(a, 16) for a in re.findall(ADDRESS, result.out.decode())][1:]
        names = harness.routines("raise_report", addresses)
        expected = ["AllocateMemory", "(anonymous namespace)::ExhaustMemory",
                    "(anonymous namespace)::ExhaustMemoryInRegion", "(anonymous namespace)::Body"]
        if harness.CROSS:  # the mingw addr2line names a routine of an anonymous namespace bare
            expected = [name.replace("(anonymous namespace)::", "") for name in expected]
        self.assertEqual(names, expected)

    def test_a_fault_passes_a_region_with_the_place_of_the_faulting_instruction(self):
        result = self.report("fault-in-region")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        match = re.fullmatch(report_pattern("EDivByZero : Division by zero", 2),
                             result.out.decode())
        self.assertIsNotNone(match, result.out)
        names = harness.routines("raise_report", [int(a, 16) for a in match.groups()[1:]],
                                 first_is_exact=True)
        expected = ["(anonymous namespace)::DivideByZero",
                    "(anonymous namespace)::DivideByZeroInRegion", "(anonymous namespace)::Body"]
        if harness.CROSS:
            expected = [name.replace("(anonymous namespace)::", "") for name in expected]
        self.assertEqual(names, expected)

    def test_a_damaged_frame_record_ends_the_backtrace(self):
        # The raising routine's frame link names a frame past the stack's outer end or one
        # that would end beyond it, or its return address is gone: the backtrace stops there,
        # without reading outside the stack.
        cases = [("link-past-the-outer-end", ["RaiseWithDamagedFrame", "Body"]),
                 ("link-across-the-outer-end", ["RaiseWithDamagedFrame", "Body"]),
                 ("return-address-zero", ["RaiseWithDamagedFrame"])]
        for scenario, chain in cases:
            with self.subTest(scenario=scenario):
                result = self.report(scenario)
                self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
                match = re.fullmatch(report_pattern("EDivByZero : Division by zero",
                                                    len(chain) - 1), result.out.decode())
                self.assertIsNotNone(match, result.out)
                names = harness.routines("raise_report", [int(a, 16) for a in match.groups()[1:]])
                self.assertEqual(names, [in_program(name) for name in chain])

    def test_raises_from_clean_ups_without_memory_report_the_last_one(self):
        # With every allocation failing, each region's clean-up allocates and raises again, in
        # the region farther out: more raises at once than records kept for them in reserve.
        # The last one is reported, from the outermost clean-up.
        result = self.report("raises-in-clean-ups")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        match = re.fullmatch(report_pattern("EOutOfMemory : Out of memory", 16),
                             result.out.decode())
        self.assertIsNotNone(match, result.out)
        names = harness.routines("raise_report", [int(a, 16) for a in match.groups()[1:3]])
        self.assertEqual(names, ["AllocateMemory", in_program("AllocateInCleanUp")])

    def test_a_call_through_a_missing_routine_leaves_through_the_region(self):
        result = self.report("bad-call-in-region")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        match = re.fullmatch(report_pattern("EAccessViolation : Access violation", 2),
                             result.out.decode())
        self.assertIsNotNone(match, result.out)
        self.assertEqual(match.group(1), "00000000")
        names = harness.routines("raise_report", [int(a, 16) for a in match.groups()[2:]])
        expected = ["(anonymous namespace)::CallMissingRoutineInRegion",
                    "(anonymous namespace)::Body"]
        if harness.CROSS:
            expected = [name.replace("(anonymous namespace)::", "") for name in expected]
        self.assertEqual(names, expected)

    @harness.native_only("a closed standard input is a POSIX descriptor state")
    def test_a_failure_passes_ask_integer_with_the_place_of_its_first_raise(self):
        process = subprocess.run(harness.command("raise_report", "ask-integer"),
                                 capture_output=True, preexec_fn=lambda: os.close(0),
                                 timeout=harness.TIMEOUT)
        self.assertEqual(process.returncode, harness.UNHANDLED_EXIT_CODE)
        text = process.stdout.decode()
        self.assertTrue(text.startswith("Age: "), text)
        match = re.fullmatch(report_pattern("EInOutError : Invalid file handle", 2), text[5:])
        self.assertIsNotNone(match, text)
        addresses = [int(a, 16) for a in match.groups()[1:]]
        self.assertEqual(harness.routines("raise_report", addresses),
                         ["AskText", "AskInteger", "(anonymous namespace)::Body"])

    def test_an_exception_inside_the_report_is_reported_in_its_turn(self):
        result = self.report("raise-in-report")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        first = ("An unhandled exception occurred at " + ADDRESS + " :\r\n"
                 "ERangeError : Range check error\r\n")
        second = ("An unhandled exception occurred at " + ADDRESS + " :\r\n"
                  "EAbstractError : Abstract method called\r\n(" + LINE + ")+\r\n")
        self.assertRegex(result.out.decode(), "^" + first + second + "$")

    def test_a_report_that_fails_again_ends_the_program(self):
        result = self.report("raise-in-every-report")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        self.assertRegex(result.out.decode(),
                         "^An unhandled exception occurred at " + ADDRESS + " :\r\n"
                         "ERangeError : Range check error\r\n"
                         "An unhandled exception occurred at " + ADDRESS + " :\r\n"
                         "EAbstractError : Abstract method called\r\n$")

    def test_a_raise_without_an_object_ends_with_the_plain_report(self):
        result = self.report("no-object")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        self.assertRegex(result.out.decode(),
                         r"^Runtime error 217 at " + ADDRESS + "\r\n(" + LINE + ")+\r\n$")

    def test_out_of_memory_after_the_layer_stopped_takes_the_plain_path(self):
        result = self.report("after-stop")
        self.assertEqual(result.code, 203)
        self.assertRegex(result.out.decode(),
                         r"^Runtime error 203 at " + ADDRESS + "\r\n(" + LINE + ")+\r\n$")


def dialogue(stdin, **streams):
    return harness.run("birthyear", stdin, **streams)


class DialogueFailures(unittest.TestCase):
    """A failed console operation during the dialogue ends with the report and 217."""

    NAME_PROMPT = harness.NAME_PROMPT.decode("latin-1")

    def assert_report_after_name_prompt(self, result, class_line):
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        text = result.out.decode("latin-1")
        self.assertTrue(text.startswith(self.NAME_PROMPT), text)
        match = re.fullmatch(report_pattern(class_line, 2), text[len(self.NAME_PROMPT):])
        self.assertIsNotNone(match, text)
        addresses = [int(a, 16) for a in match.groups()[1:]]
        self.assertEqual(harness.routines("birthyear", addresses),
                         ["AskText", "GreetUser", "BirthYearProgram"])

    @harness.native_only("a closed standard input is a POSIX descriptor state")
    def test_standard_input_closed(self):
        process = subprocess.run(harness.command("birthyear"), capture_output=True,
                                 preexec_fn=lambda: os.close(0), timeout=harness.TIMEOUT)
        result = harness.Result(process.returncode, process.stdout, process.stderr)
        self.assert_report_after_name_prompt(result, "EInOutError : Invalid file handle")

    @harness.native_only("a directory cannot be standard input under wine")
    def test_standard_input_a_directory(self):
        directory = os.open(os.curdir, os.O_RDONLY)
        try:
            result = harness.run("birthyear", directory)
        finally:
            os.close(directory)
        self.assert_report_after_name_prompt(result, "EInOutError : Access denied")

    def test_end_of_input_inside_ask_integer(self):
        result = dialogue(b"Ada\n")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        text = result.out.decode("latin-1")
        prompts = (harness.NAME_PROMPT + harness.AGE_PROMPT).decode()
        self.assertTrue(text.startswith(prompts), text)
        match = re.fullmatch(report_pattern("EInOutError : Read past end of file", 2),
                             text[len(prompts):])
        self.assertIsNotNone(match, text)
        addresses = [int(a, 16) for a in match.groups()[1:]]
        self.assertEqual(harness.routines("birthyear", addresses),
                         ["AskInteger", "GreetUser", "BirthYearProgram"])

    def test_standard_output_full(self):
        # Under wine too: a WriteFile on /dev/full fails with ERROR_DISK_FULL (112).
        with open("/dev/full", "wb") as full:
            result = dialogue(b"Ada\n30\n2024\n\n", stdout=full)
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        self.assertEqual(result.err, b"")

    @harness.native_only("the report's attempted writes are read with strace")
    def test_the_report_on_a_full_disk_is_attempted_once(self):
        with tempfile.TemporaryDirectory() as scratch:
            script = os.path.join(scratch, "run")
            with open(script, "w") as f:
                f.write('exec "$@" >/dev/full\n')
            env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
            trace = os.path.join(scratch, "trace")
            process = subprocess.run(
                ["strace", "-qq", "-f", "-s", "256", "-e", "trace=write", "-e", "signal=none", "-o", trace,
                 "sh", script, harness.executable("birthyear")],
                input=b"Ada\n", capture_output=True, env=env, timeout=harness.TIMEOUT)
            self.assertEqual(process.returncode, harness.UNHANDLED_EXIT_CODE)
            with open(trace) as lines:
                writes = [line.split(" ", 1)[1] for line in lines
                          if " write(1," in line]
        self.assertEqual(len(writes), 2, writes)
        self.assertIn(f'"{harness.NAME_PROMPT.decode()}"', writes[0])
        self.assertRegex(writes[1], r'"An unhandled exception occurred at \$[0-9A-F]{8} :\\r\\n"')

    @harness.native_only("the file size limit is a POSIX resource limit")
    def test_standard_output_past_the_file_size_limit(self):
        def limit_file_size():
            resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.getrlimit(
                resource.RLIMIT_FSIZE)[1]))

        with tempfile.TemporaryFile() as output:
            process = subprocess.run(harness.command("birthyear"), input=b"Ada\n",
                                     stdout=output, stderr=subprocess.PIPE,
                                     preexec_fn=limit_file_size, timeout=harness.TIMEOUT)
        self.assertEqual(process.returncode, harness.UNHANDLED_EXIT_CODE)  # not killed by SIGXFSZ
        self.assertEqual(process.stderr, b"")

    def test_standard_output_a_pipe_whose_reader_has_gone(self):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            process = subprocess.run(harness.command("birthyear"), input=b"Ada\n",
                                     stdout=write_end, stderr=subprocess.PIPE,
                                     timeout=harness.TIMEOUT)
        finally:
            os.close(write_end)
        self.assertEqual(process.returncode, harness.UNHANDLED_EXIT_CODE)  # not killed by SIGPIPE
        self.assertEqual(process.stderr, b"")

    @harness.native_only("a closed standard output is a POSIX descriptor state")
    def test_standard_output_closed(self):
        process = subprocess.run(harness.command("birthyear"), input=b"Ada\n",
                                 stderr=subprocess.PIPE, preexec_fn=lambda: os.close(1),
                                 timeout=harness.TIMEOUT)
        self.assertEqual(process.returncode, harness.UNHANDLED_EXIT_CODE)
        self.assertEqual(process.stderr, b"")


class TemporaryReleased(unittest.TestCase):
    """AskInteger's temporary text is released before the report, on every way out."""

    LONG_ANSWER = b"this answer is long enough to live on the heap"

    def test_no_block_is_left_but_the_reported_exception(self):
        result = harness.run("dialogue_live_blocks", b"Ada\n" + self.LONG_ANSWER + b"\n")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        self.assertIn(b"EInOutError : Read past end of file", result.out)
        # The exception object, its message text and its record stay until the process ends.
        self.assertEqual(result.err, b"3\r\n")

    def test_a_normal_end_leaves_no_block(self):
        result = harness.run("dialogue_live_blocks",
                             b"Ada\n" + self.LONG_ANSWER + b"\n30\n2024\n\n")
        self.assertEqual(result.code, 0)
        self.assertEqual(result.err, b"0\r\n")

    @unittest.skipUnless(harness.SANITIZED, "LeakSanitizer runs in the sanitized build")
    def test_leak_sanitizer_finds_nothing(self):
        result = dialogue(b"Ada\n" + self.LONG_ANSWER + b"\n")
        self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
        self.assertEqual(result.err, b"")


if __name__ == "__main__":
    unittest.main()
