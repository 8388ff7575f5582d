"""tools/symbolize names the routines of a real report."""

import os
import subprocess
import sys
import unittest

import harness

SYMBOLIZE = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "symbolize")


class Symbolize(unittest.TestCase):
    def test_each_address_line_is_followed_by_its_routine_and_place(self):
        report = harness.run("birthyear", b"Ada\n").out
        process = subprocess.run(
            [sys.executable, SYMBOLIZE, "--addr2line", harness.ADDR2LINE,
             harness.executable("birthyear")],
            input=report, capture_output=True, check=True)
        lines = process.stdout.decode().splitlines()
        self.assertEqual(lines[0], "Please enter your name: How old are you this year? : "
                         "An unhandled exception occurred at " + lines[0].split(" at ")[1])
        routines = [line.split(" at ")[0].strip() for line in lines if line.startswith("      ")]
        self.assertEqual(routines, ["AskInteger(ShortText const&)"] * 2 +
                         ["GreetUser()", "BirthYearProgram()"])
        self.assertRegex(lines[1], r"at .*dialogue[/\\]dialogue\.cpp:\d+$")


if __name__ == "__main__":
    unittest.main()
