"""Each release package, unpacked into a fresh folder and run from there as a user would."""

import os
import re
import sys
import tempfile
import unittest

from packages import LINUX, PACKAGES, SOURCE_DIR, VERSION, WINDOWS

# The worked example of the README and its whole output through pipes, and the exit code of a
# report, from the one place the end-to-end tests keep them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import UNHANDLED_EXIT_CODE, WORKED_INPUT, WORKED_OUTPUT  # noqa: E402

# The input runs out while the age is awaited: run-time error 100, raised in AskInteger.
REPORT_INPUT = b"Ada\n"
REPORT = re.compile(rb"Please enter your name: How old are you this year\? : "
                    rb"An unhandled exception occurred at (\$[0-9A-F]{8}) :\r\n"
                    rb"EInOutError : Read past end of file\r\n"
                    rb"  (\$[0-9A-F]{8})\r\n  (\$[0-9A-F]{8})\r\n  (\$[0-9A-F]{8})\r\n\r\n")

# What tools/symbolize makes of that report, line numbers written as N: the executables keep the
# source paths of the build in their symbols.
SYMBOLIZED = """\
Please enter your name: How old are you this year? : An unhandled exception occurred at {0} :
      AskInteger(ShortText const&) at {source}/dialogue/dialogue.cpp:N
EInOutError : Read past end of file
  {1}
      AskInteger(ShortText const&) at {source}/dialogue/dialogue.cpp:N
  {2}
      GreetUser() at {source}/dialogue/dialogue.cpp:N
  {3}
      BirthYearProgram() at {source}/dialogue/program_body.cpp:N

"""
LINE_NUMBER = re.compile(r":\d+$", re.MULTILINE)


class UnpackedPackage:
    """The tests of one package, unpacked once into a fresh temporary folder."""

    package = None

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.top = cls.package.unpack(cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_holds_the_program_the_symbolizer_and_the_notes_only(self):
        self.assertEqual(sorted(self.package.members()),
                         sorted(f"{self.package.top}/{name}" for name in self.package.files))

    def test_worked_example(self):
        result = self.package.run_program(self.top, WORKED_INPUT)
        self.assertEqual(result.stdout, WORKED_OUTPUT)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_report_symbolized_from_the_unpacked_files(self):
        result = self.package.run_program(self.top, REPORT_INPUT)
        self.assertEqual(result.returncode, UNHANDLED_EXIT_CODE)
        self.assertEqual(result.stderr, b"")
        report = REPORT.fullmatch(result.stdout)
        self.assertIsNotNone(report, result.stdout)

        symbolized = self.package.run_symbolize(self.top, result.stdout)
        self.assertEqual(symbolized.stderr, b"")
        self.assertEqual(symbolized.returncode, 0)
        addresses = [address.decode() for address in report.groups()]
        self.assertEqual(LINE_NUMBER.sub(":N", symbolized.stdout.decode()),
                         SYMBOLIZED.format(*addresses, source=SOURCE_DIR))

    def test_notes_name_this_version(self):
        notes = os.path.join(self.top, self.package.notes)
        with open(os.path.join(notes, "CHANGELOG.md"), encoding="utf-8") as changelog:
            self.assertIn(f"\n## {VERSION} - ", changelog.read())
        with open(os.path.join(notes, "README.md"), encoding="utf-8") as readme:
            text = readme.read()
        for package in PACKAGES:
            name = os.path.basename(package.path)
            self.assertTrue(name in text, f"the README does not name {name}")


class LinuxPackage(UnpackedPackage, unittest.TestCase):
    package = LINUX


class WindowsPackage(UnpackedPackage, unittest.TestCase):
    package = WINDOWS


if __name__ == "__main__":
    unittest.main()
