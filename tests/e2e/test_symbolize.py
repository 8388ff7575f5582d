"""tools/symbolize names the routines of a real report, and passes the report through whole
whatever stands in its way, saying why on one line of standard error."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import harness

SYMBOLIZE = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "symbolize")
ROUTINES = ["AskInteger(ShortText const&)"] * 2 + ["GreetUser()", "BirthYearProgram()"]
# The program as the packages ship it: stripped, its debug file named by its debug link.
SHIPPED = os.path.join(harness.BUILD_DIR, "shipped")
SHIPPED_PROGRAM = "birthyear" + harness.EXE_SUFFIX
# Lines of other bytes than the report's own: they must come out as they came.
OTHER_BYTES = b"caf\xc3\xa9 \xff\r\nno line end"


def symbolize(program, report, *options, env=None, cwd=None):
    return subprocess.run([sys.executable, SYMBOLIZE, *options, program], input=report,
                          capture_output=True, env=env, cwd=cwd, timeout=harness.TIMEOUT)


def named_routines(out):
    return [line.split(b" at ")[0].strip().decode() for line in out.splitlines()
            if line.startswith(b"      ")]


class Symbolize(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.report = harness.run("birthyear", b"Ada\n").out

    def test_each_address_line_is_followed_by_its_routine_and_place(self):
        process = symbolize(harness.executable("birthyear"), self.report,
                            "--addr2line", harness.ADDR2LINE)
        self.assertEqual((process.returncode, process.stderr), (0, b""))
        lines = process.stdout.decode().splitlines()
        self.assertEqual(lines[0], (harness.NAME_PROMPT + harness.AGE_PROMPT).decode() +
                         "An unhandled exception occurred at " + lines[0].split(" at ")[1])
        self.assertEqual(named_routines(process.stdout), ROUTINES)
        self.assertRegex(lines[1], r"at .*dialogue[/\\]dialogue\.cpp:\d+$")

    def test_the_report_comes_out_byte_for_byte_with_the_names_between_its_lines(self):
        report = self.report + OTHER_BYTES
        process = symbolize(harness.executable("birthyear"), report,
                            "--addr2line", harness.ADDR2LINE)
        kept = b"".join(line for line in process.stdout.splitlines(keepends=True)
                        if not line.startswith(b"      "))
        self.assertEqual(kept, report)
        ending = harness.LINE_END if harness.CROSS else b"\n"  # the report's own line end
        self.assertTrue(all(line.endswith(ending) for line in
                            process.stdout.splitlines(keepends=True)
                            if line.startswith(b"      ")))

    def test_names_with_python_alone(self):
        # No addr2line nor anything else on the PATH: the shipped program's names from the
        # table its debug file carries, the names of a build from its own symbol table.
        for program, routines in [
                (os.path.join(SHIPPED, SHIPPED_PROGRAM), ROUTINES),
                (harness.executable("birthyear"), None)]:
            with self.subTest(program):
                process = symbolize(program, self.report, env={"PATH": ""})
                self.assertEqual(process.returncode, 0)
                self.assertEqual(process.stderr, b"symbolize: no addr2line on the PATH: "
                                                 b"routine names only, no source lines\n")
                found = named_routines(process.stdout)
                if routines is None:  # as linked: mangled, no c++filt either
                    self.assertEqual(len(found), len(ROUTINES))
                    self.assertIn("AskInteger", found[0])
                else:
                    self.assertEqual(found, routines)
                self.assertNotIn(b" at ", b"".join(process.stdout.splitlines()[1:]))

    def test_what_cannot_be_named_passes_through_with_one_line_saying_why(self):
        with tempfile.TemporaryDirectory() as scratch:
            def shipped_copy(name, debug=None):
                """The shipped program in a folder of its own, with `debug` as its debug
                file."""
                folder = os.path.join(scratch, name)
                os.mkdir(folder)
                shutil.copy(os.path.join(SHIPPED, SHIPPED_PROGRAM), folder)
                if debug is not None:
                    shutil.copyfile(debug, os.path.join(folder, "birthyear.debug"))
                return os.path.join(folder, SHIPPED_PROGRAM)

            damaged = os.path.join(scratch, "damaged.debug")
            shutil.copyfile(os.path.join(SHIPPED, "birthyear.debug"), damaged)
            with open(damaged, "ab") as debug:
                debug.write(b"\0")
            # The shipped program with its debug link renamed away: no symbols of its own.
            unlinked = shipped_copy("unlinked")
            with open(unlinked, "r+b") as program:
                data = program.read()
                program.seek(0)
                program.write(data.replace(b".gnu_debuglink\0", b".gnu_debuglinX\0"))
            # Another program, whose own symbols and code stand for another build's debug file.
            other = harness.executable("base_only")
            text = os.path.join(scratch, "notes.txt")
            with open(text, "wb") as notes:
                notes.write(b"not a program\n")
            # An ELF header whose one section header lies beyond any file.
            damaged_program = os.path.join(scratch, "damaged-program")
            with open(damaged_program, "wb") as program:
                program.write(b"\x7fELF\x02".ljust(0x28, b"\0") + b"\xff" * 8 +
                              bytes(0x3A - 0x30) + b"\x40\0\x01\0\0\0")
            failing = os.path.join(scratch, "failing-addr2line")
            with open(failing, "w", encoding="ascii") as script:
                script.write("#!/bin/sh\necho 'addr2line: file format not recognized' >&2\n"
                             "exit 1\n")
            os.chmod(failing, 0o755)
            for case, program, options, code, why in [
                    ("no such program", "no-such-program", [], 1,
                     "no executable no-such-program"),
                    ("not an executable", text, [], 1,
                     f"{text} is not an executable (neither a 64-bit ELF nor a PE file)"),
                    ("a damaged executable", damaged_program, [], 1,
                     f"{damaged_program} is not an executable (its headers are damaged)"),
                    ("no debug file", shipped_copy("alone"), [], 1,
                     "no debug file birthyear.debug for "),
                    ("a damaged debug file", shipped_copy("damaged", damaged), [], 1,
                     " does not match the checksum of the debug link of "),
                    ("the debug file of another build", shipped_copy("other", other), [], 1,
                     " is the debug file of another build of "),
                    ("no symbols, nor addr2line", unlinked, ["--addr2line", "no-such-addr2line"],
                     1, f"no routine of {unlinked} holds $"),
                    ("an addr2line that fails", os.path.join(SHIPPED, SHIPPED_PROGRAM),
                     ["--addr2line", failing], 0,
                     "cannot read " + os.path.abspath(os.path.join(SHIPPED, "birthyear.debug")) +
                     ": addr2line: file format not recognized"),
                    ("no addr2line", os.path.join(SHIPPED, SHIPPED_PROGRAM),
                     ["--addr2line", "no-such-addr2line"], 0,
                     "no no-such-addr2line on the PATH")]:
                with self.subTest(case):
                    process = symbolize(program, self.report + OTHER_BYTES, *options)
                    err = process.stderr.decode()
                    self.assertEqual(process.returncode, code, err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertTrue(err.startswith("symbolize: ") and why in err, err)
                    kept = b"".join(line for line in process.stdout.splitlines(keepends=True)
                                    if not line.startswith(b"      "))
                    self.assertEqual(kept, self.report + OTHER_BYTES)
                    self.assertEqual(named_routines(process.stdout),
                                     ROUTINES if code == 0 else [])

    def test_a_report_that_cannot_be_read_is_a_usage_error_of_one_line(self):
        process = subprocess.run([sys.executable, SYMBOLIZE, harness.executable("birthyear"),
                                  os.path.join("no", "such", "report")],
                                 capture_output=True, timeout=harness.TIMEOUT)
        self.assertEqual((process.returncode, process.stdout), (2, b""))
        self.assertRegex(process.stderr.decode(),
                         r"^symbolize: cannot read the report no.such.report: [^\n]+\n$")

    def test_a_closed_input_or_output_is_said_on_one_line(self):
        program = harness.executable("birthyear")
        for case, redirection, why in [
                ("closed input", "<&-", "cannot read the report from standard input: "
                                        "it is closed"),
                ("closed output", ">&-", "cannot write the report to standard output: "
                                         "it is closed"),
                ("full disk", ">/dev/full", "cannot write the report to standard output: "
                                            "No space left on device")]:
            with self.subTest(case):
                process = subprocess.run(
                    ["sh", "-c", f'exec "$@" {redirection}', "sh", sys.executable, SYMBOLIZE,
                     program], input=self.report, capture_output=True,
                    timeout=harness.TIMEOUT)
                self.assertEqual((process.returncode, process.stderr),
                                 (2, f"symbolize: {why}\n".encode()))

    def test_a_reader_that_goes_away_ends_it_quietly(self):
        # The reading end is closed before the report goes in, so every write finds it gone.
        process = subprocess.Popen([sys.executable, SYMBOLIZE, harness.executable("birthyear")],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        process.stdout.close()
        _, err = process.communicate(self.report * 2000, timeout=harness.TIMEOUT)
        self.assertEqual((process.returncode, err), (1, b""))

    def test_a_command_name_is_looked_up_on_the_path_as_the_shell_does(self):
        folder, name = os.path.split(harness.executable("birthyear"))
        by_path = symbolize(harness.executable("birthyear"), self.report,
                            "--addr2line", harness.ADDR2LINE, cwd=os.path.dirname(folder))
        path = os.pathsep.join([folder, os.environ.get("PATH", "")])
        for command, code, out, err in [
                (name, 0, by_path.stdout, b""),
                ("no-such-program", 1, self.report,
                 b"symbolize: no executable no-such-program\n")]:
            with self.subTest(command):
                by_name = symbolize(command, self.report, "--addr2line", harness.ADDR2LINE,
                                    cwd=os.path.dirname(folder),
                                    env=dict(os.environ, PATH=path))
                self.assertEqual((by_name.returncode, by_name.stdout, by_name.stderr),
                                 (code, out, err))


if __name__ == "__main__":
    unittest.main()
