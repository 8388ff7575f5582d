"""Each release archive, unpacked into a fresh folder and run from there as a user would, and the
checksums of the release folder."""

import fcntl
import gzip
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

from checkout import from_git
from packages import (DEBIAN, LINUX, PACKAGE_DIR, README_TEMPLATE, SOURCES, VERSION, WINDOWS,
                      WINE_RUN, run)
from readme import (as_shown, check_command_example, command_example, example_pattern,
                    example_session, presses_to_end_input, run_on_terminal, typed_answers)

# The worked example of the README and its whole output through pipes, and the exit code of a
# report, from the one place the end-to-end tests keep them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import (NAME_PROMPT, NOT_AN_INTEGER, PAUSE_PROMPT, UNHANDLED_EXIT_CODE,  # noqa: E402
                     WORKED_INPUT, WORKED_OUTPUT)
from test_dialogue import Terminal  # noqa: E402

# The input runs out while the age is awaited: run-time error 100, raised in AskInteger.
REPORT_INPUT = b"Ada\n"
# The report example of each package's README, by the start of its command.
REPORT_COMMANDS = {LINUX: "printf 'Ada\\n' | bin/birthyear | bin/birthyear-symbolize",
                   WINDOWS: "py symbolize.py"}


def manual_section(top, title):
    """The text of the section `title` of the packaged manual page birthyear(1)."""
    with gzip.open(os.path.join(top, "share/man/man1/birthyear.1.gz"), "rt",
                   encoding="utf-8") as page:
        return page.read().split(f".SH {title}\n", 1)[1].split("\n.SH ", 1)[0]


class UnpackedPackage:
    """The tests of one archive, unpacked once into a fresh temporary folder."""

    package = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.top = cls.package.unpack(cls.scratch.name)
        # Read as text: the Windows one's CR LF line ends read as the template's.
        with open(os.path.join(cls.top, cls.package.readme), encoding="utf-8") as readme:
            cls.readme = readme.read()

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_holds_the_program_its_debug_file_the_symbolizer_and_the_notes_only(self):
        self.assertEqual(sorted(self.package.members()),
                         sorted(f"{self.package.top}/{name}" for name in self.package.files))

    def test_worked_example(self):
        result = self.package.run_program(self.top, WORKED_INPUT)
        self.assertEqual(result.stdout, WORKED_OUTPUT)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def report(self):
        result = self.package.run_program(self.top, REPORT_INPUT)
        self.assertEqual(result.returncode, UNHANDLED_EXIT_CODE)
        self.assertEqual(result.stderr, b"")
        return result.stdout

    def test_report_example_of_the_readme(self):
        symbolized = self.package.run_symbolize(self.top, self.report())
        self.assertEqual(symbolized.stderr, b"")
        self.assertEqual(symbolized.returncode, 0)
        check_command_example(self, self.readme, README_TEMPLATE, REPORT_COMMANDS[self.package],
                              as_shown(symbolized.stdout))

    def test_stripped_program_reports_the_addresses_of_the_program_as_linked(self):
        program = os.path.join(self.top, self.package.program)
        sections = subprocess.run([self.package.objdump, "--section-headers", program],
                                  capture_output=True, text=True, check=True).stdout
        self.assertNotIn(".debug_", sections)
        self.assertIn(".gnu_debuglink", sections)
        stripped = self.package.run_program(self.top, REPORT_INPUT)
        built = self.package.run_program(self.top, REPORT_INPUT, program=self.package.built)
        self.assertEqual(stripped.stdout, built.stdout)

    def test_damaged_debug_file_is_refused_and_the_report_passes_whole(self):
        debug = os.path.join(self.top, self.package.debug)
        saved = debug + ".saved"
        shutil.copyfile(debug, saved)
        try:
            with open(debug, "ab") as other_build:
                other_build.write(b"\0")
            report = self.package.run_program(self.top, REPORT_INPUT).stdout
            symbolized = self.package.run_symbolize(self.top, report)
        finally:
            os.replace(saved, debug)
        self.assertEqual(symbolized.returncode, 1)
        self.assertEqual(symbolized.stdout, report)
        self.assertRegex(symbolized.stderr.decode(), r"^symbolize: \S+ does not match the "
                         r"checksum of the debug link of [^\n]*\n$")

    def test_readme_licence_and_changelog_name_this_version(self):
        self.assertTrue(self.readme.startswith(f"# birthyear {VERSION}\n"))
        with open(os.path.join(self.top, self.package.changelog), encoding="utf-8") as changelog:
            self.assertIn(f"\n## {VERSION} - ", changelog.read())
        with open(os.path.join(self.top, self.package.licence), encoding="utf-8") as licence:
            self.assertTrue(licence.read().startswith("MIT License\n"))


class LinuxPackage(UnpackedPackage, unittest.TestCase):
    package = LINUX

    def test_example_session_of_the_readme_on_a_terminal(self):
        session = example_session(self.readme)
        shown, code = run_on_terminal([os.path.join(self.top, LINUX.program)],
                                      typed_answers(session))
        self.assertEqual(shown, session)
        self.assertEqual(code, 0)

    def test_ctrl_d_three_times_ends_the_input_as_the_readme_and_the_manual_say(self):
        # At every read of an answer the end of input takes three reads of the terminal, two
        # for the answer and one for the rest of its line; what then happens depends on where.
        program = [os.path.join(self.top, LINUX.program)]
        for place, answers, outcome in [
                ("the name question: an empty name, then the next question", [], None),
                ("a number question: the report", [b"Ada"], UNHANDLED_EXIT_CODE),
                ("the final pause: the end", [b"Ada", b"30", b"2024"], 0)]:
            with self.subTest(place):
                self.assertEqual(presses_to_end_input(program, answers), (3, outcome))
        ending = self.readme.split("## Ending the input\n", 1)[1].split("\n## ", 1)[0]
        manual = manual_section(self.top, "END OF INPUT")
        for text in (ending, manual):
            words = re.sub(r"\s+", " ", text)
            self.assertIn("at every question and at the final pause", words)
            for sentence in re.split(r"(?<=\.) ", words):
                if "Ctrl-D" in sentence:
                    self.assertIn("Ctrl-D three times in a row", sentence)

    @unittest.skipUnless(shutil.which("man"), "no man here to open the manual page with")
    def test_manual_page_opens_as_the_readme_says(self):
        command = re.search(r"`(man -l [^`]+)`", self.readme).group(1)
        shown = subprocess.run(["bash", "-c", command], cwd=self.top, capture_output=True,
                               text=True, env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertRegex(shown.stdout, r"^BIRTHYEAR\(1\) ")

    def manual_page(self):
        with gzip.open(os.path.join(self.top, "share/man/man1/birthyear.1.gz"), "rt",
                       encoding="utf-8") as page:
            return page.read()

    def test_examples_of_the_manual_page(self):
        # Each example block: the session on a terminal, and "$ COMMAND" lines run with the
        # package's programs on the PATH, each followed by what it writes.
        blocks = [unescaped(block) for block in
                  re.findall(r"^\.EX\n(.*?)^\.EE\n", self.manual_page(), re.M | re.S)]
        session = blocks[0].splitlines()
        self.assertEqual(session, example_session(self.readme))
        self.assertEqual(run_on_terminal([os.path.join(self.top, LINUX.program)],
                                         typed_answers(session)), (session, 0))
        path = os.pathsep.join([os.path.join(self.top, "bin"), os.environ["PATH"]])
        commands = re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", "".join(blocks[1:]), re.M)
        self.assertEqual(len(commands), 4)
        for command, shown in commands:
            with self.subTest(command), tempfile.TemporaryDirectory() as folder:
                ran = subprocess.run(["bash", "-c", command], capture_output=True, cwd=folder,
                                     env=dict(os.environ, PATH=path), timeout=60)
                self.assertEqual(ran.stderr, b"")
                self.assertNotEqual(ran.stdout, b"")
                if shown:  # the symbolizer's report is shown in the READMEs
                    self.assertEqual(as_shown(ran.stdout), shown)

    @unittest.skipUnless(shutil.which("man"), "no man here to render the manual page with")
    def test_manual_page_quotes_the_program_s_texts_as_it_writes_them(self):
        page = os.path.join(self.top, "share/man/man1/birthyear.1.gz")
        shown = subprocess.run(["man", "-l", page], capture_output=True, text=True, check=True,
                               env=dict(os.environ, MANPAGER="cat", MANWIDTH="1000")).stdout
        words = re.sub(r"[ \n]+", " ", shown)
        for text in (NOT_AN_INTEGER, PAUSE_PROMPT, b"Read past end of file"):
            self.assertIn(f'"{text.decode()}"', words)
        headings = re.findall(r"^([A-Z][A-Z ]+)$", shown, re.M)
        for heading in ("EXIT STATUS", "BUGS", "SEE ALSO"):
            self.assertIn(heading, headings)
        for told in ("Ctrl-C ends the program", "CR LF", "first 255 bytes"):
            self.assertIn(told, words)

    def test_ctrl_c_ends_the_program_by_its_signal_as_the_manual_says(self):
        # The terminal is the program's controlling terminal, as a shell's is, so that the
        # interrupt key sends it SIGINT.
        master, slave = pty.openpty()
        Terminal.use_standard_line_discipline(slave)
        process = subprocess.Popen([os.path.join(self.top, LINUX.program)], stdin=slave,
                                   stdout=slave, stderr=slave, start_new_session=True,
                                   preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        try:
            shown = b""
            while not shown.endswith(NAME_PROMPT):
                shown += os.read(master, 4096)
            os.write(master, b"\x03")  # the terminal's interrupt key
            self.assertEqual(process.wait(timeout=60), -signal.SIGINT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(master)

    def test_version_for_strings(self):
        found = subprocess.run(["strings", os.path.join(self.top, LINUX.program)],
                               capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertIn(f"birthyear {VERSION}", found)


def unescaped(roff):
    """The text of an example block of the manual page, its roff escapes read."""
    for escape, text in (("\\-", "-"), ("\\(aq", "'"), ("\\(dq", '"'), ("\\e", "\\")):
        roff = roff.replace(escape, text)
    return roff


class WindowsPackage(UnpackedPackage, unittest.TestCase):
    package = WINDOWS

    def test_report_example_of_the_readme(self):
        # What a Windows user with Python alone sees: the line on standard error comes first,
        # before a line of the report. With addr2line each name gets the line the README shows.
        alone = self.package.run_symbolize(self.top, self.report(), python_alone=True)
        self.assertEqual(alone.returncode, 0)
        check_command_example(self, self.readme, README_TEMPLATE, REPORT_COMMANDS[WINDOWS],
                              as_shown(alone.stderr + alone.stdout))
        symbolized = self.package.run_symbolize(self.top, self.report())
        self.assertEqual((symbolized.returncode, symbolized.stderr), (0, b""))
        first = as_shown(symbolized.stdout).splitlines()[1].strip()
        # The line as the README quotes it, its line number as in the report examples.
        self.assertRegex(re.sub(r"\s+", " ", self.readme), example_pattern(f", `{first}`, "))

    def test_command_prompt_lines_of_the_readme_in_wine_s_command_prompt(self):
        # The commands before the symbolizer's, one a line of a batch file, as the Command
        # Prompt runs each line typed; then the symbolizer on the report they left.
        _, shown = command_example(self.readme, "echo Ada| birthyear.exe")
        lines = shown.split("> py symbolize.py", 1)[0].splitlines()
        commands = [line[2:] for line in lines if line.startswith("> ")]
        written = [line for line in lines if not line.startswith("> ")]
        with open(os.path.join(self.top, "session.bat"), "w", newline="\r\n",
                  encoding="ascii") as batch:
            batch.write("@echo off\n" + "\n".join(["echo Ada| birthyear.exe > report.txt"] +
                                                  commands) + "\n")
        try:
            ran = run(WINE_RUN + ["cmd", "/c", "session.bat"], b"", self.top)
            with open(os.path.join(self.top, "report.txt"), "rb") as report:
                self.assertEqual(report.read(), self.report())
        finally:
            os.remove(os.path.join(self.top, "session.bat"))
        self.assertEqual(as_shown(ran.stdout).splitlines(), written)
        command, _ = command_example(self.readme, "py symbolize.py")
        self.assertEqual(command, "py symbolize.py birthyear.exe report.txt")

    def test_readme_tells_the_windows_the_program_runs_on_and_that_it_is_unsigned(self):
        # From the header: the oldest Windows whose loader runs it, and the certificate table
        # that a signature would fill.
        with open(os.path.join(self.top, WINDOWS.program), "rb") as program:
            image = program.read()
        optional = struct.unpack_from("<I", image, 0x3C)[0] + 24
        version = struct.unpack_from("<HH", image, optional + 48)
        certificate = struct.unpack_from("<II", image, optional + 96 + 8 * 4)
        words = re.sub(r"\s+", " ", self.readme)
        oldest = {(5, 1): "Windows XP", (6, 0): "Windows Vista"}[version]
        self.assertIn(f"It runs on {oldest} and every later Windows", words)
        self.assertEqual(certificate, (0, 0))
        self.assertIn("`birthyear.exe` is not signed.", words)

    def test_notes_are_windows_text_files(self):
        for name in ("README.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "CHANGELOG.txt"):
            with self.subTest(name), open(os.path.join(self.top, name), "rb") as note:
                text = note.read()
                self.assertTrue(text.endswith(b"\r\n"))
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))


class Checksums(unittest.TestCase):
    def test_sha256sums_lists_every_package_with_its_checksum(self):
        with open(os.path.join(PACKAGE_DIR, "SHA256SUMS"), encoding="utf-8") as sums:
            names = [line.split("  ", 1)[1] for line in sums.read().splitlines()]
        # The source release too, when the sources are a checkout to make it from.
        packages = [LINUX.path, WINDOWS.path, DEBIAN] + ([SOURCES] if from_git() else [])
        self.assertEqual(sorted(names), sorted(os.path.basename(package) for package in packages))
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"],
                                 cwd=PACKAGE_DIR, capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main()
