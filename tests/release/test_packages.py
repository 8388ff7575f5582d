"""Each release archive, unpacked into a fresh folder and run from there as a user would, and the
checksums of the release folder."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from packages import DEBIAN, LINUX, PACKAGE_DIR, README_TEMPLATE, VERSION, WINDOWS
from readme import (check_command_example, example_session, presses_to_end_input,
                    run_on_terminal, typed_answers)

# The worked example of the README and its whole output through pipes, and the exit code of a
# report, from the one place the end-to-end tests keep them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import UNHANDLED_EXIT_CODE, WORKED_INPUT, WORKED_OUTPUT  # noqa: E402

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


def manual_example(section):
    """The lines of the first unfilled block (.nf to .fi) of a manual page's section, as the
    reader sees them: the requests left out, the escapes of a backslash and a hyphen read."""
    block = section.split(".nf\n", 1)[1].split("\n.fi", 1)[0]
    return [line.replace("\\-", "-").replace("\\e", "\\") for line in block.splitlines()
            if not line.startswith(".")]


class UnpackedPackage:
    """The tests of one archive, unpacked once into a fresh temporary folder."""

    package = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.top = cls.package.unpack(cls.scratch.name)
        with open(os.path.join(cls.top, "README.md"), encoding="utf-8") as readme:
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

    def test_report_example_of_the_readme(self):
        result = self.package.run_program(self.top, REPORT_INPUT)
        self.assertEqual(result.returncode, UNHANDLED_EXIT_CODE)
        self.assertEqual(result.stderr, b"")
        symbolized = self.package.run_symbolize(self.top, result.stdout)
        self.assertEqual(symbolized.stderr, b"")
        self.assertEqual(symbolized.returncode, 0)
        check_command_example(self, self.readme, README_TEMPLATE, REPORT_COMMANDS[self.package],
                              symbolized.stdout.decode())

    def test_stripped_program_reports_the_addresses_of_the_program_as_linked(self):
        program = os.path.join(self.top, self.package.program)
        sections = subprocess.run([self.package.objdump, "--section-headers", program],
                                  capture_output=True, text=True, check=True).stdout
        self.assertNotIn(".debug_", sections)
        self.assertIn(".gnu_debuglink", sections)
        stripped = self.package.run_program(self.top, REPORT_INPUT)
        built = self.package.run_program(self.top, REPORT_INPUT, program=self.package.built)
        self.assertEqual(stripped.stdout, built.stdout)

    def test_debug_file_of_another_build_is_refused(self):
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
        self.assertNotEqual(symbolized.returncode, 0)
        self.assertIn(b"is the debug file of another build", symbolized.stderr)

    def test_readme_licence_and_changelog_name_this_version(self):
        self.assertTrue(self.readme.startswith(f"# birthyear {VERSION}\n"))
        notes = os.path.join(self.top, self.package.notes)
        with open(os.path.join(notes, "CHANGELOG.md"), encoding="utf-8") as changelog:
            self.assertIn(f"\n## {VERSION} - ", changelog.read())
        with open(os.path.join(self.top, "LICENSE"), encoding="utf-8") as licence:
            self.assertTrue(licence.read().startswith("MIT License\n"))


class LinuxPackage(UnpackedPackage, unittest.TestCase):
    package = LINUX

    def test_example_session_of_the_readme_on_a_terminal(self):
        session = example_session(self.readme)
        shown, code = run_on_terminal([os.path.join(self.top, LINUX.program)],
                                      typed_answers(session))
        self.assertEqual(shown, session)
        self.assertEqual(code, 0)

    def test_example_of_the_manual_page_on_a_terminal(self):
        session = manual_example(manual_section(self.top, "EXAMPLE"))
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

    def test_version_for_strings(self):
        found = subprocess.run(["strings", os.path.join(self.top, LINUX.program)],
                               capture_output=True, text=True, check=True).stdout.splitlines()
        self.assertIn(f"birthyear {VERSION}", found)


class WindowsPackage(UnpackedPackage, unittest.TestCase):
    package = WINDOWS


class Checksums(unittest.TestCase):
    def test_sha256sums_lists_every_package_with_its_checksum(self):
        with open(os.path.join(PACKAGE_DIR, "SHA256SUMS"), encoding="utf-8") as sums:
            names = [line.split("  ", 1)[1] for line in sums.read().splitlines()]
        self.assertEqual(sorted(names), sorted(os.path.basename(package) for package in
                                               [LINUX.path, WINDOWS.path, DEBIAN]))
        checked = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"],
                                 cwd=PACKAGE_DIR, capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main()
