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
        self.assertEqual(lines[0], (harness.NAME_PROMPT + harness.AGE_PROMPT).decode() +
                         "An unhandled exception occurred at " + lines[0].split(" at ")[1])
        routines = [line.split(" at ")[0].strip() for line in lines if line.startswith("      ")]
        self.assertEqual(routines, ["AskInteger(ShortText const&)"] * 2 +
                         ["GreetUser()", "BirthYearProgram()"])
        self.assertRegex(lines[1], r"at .*dialogue[/\\]dialogue\.cpp:\d+$")

    def test_a_command_name_is_looked_up_on_the_path_as_the_shell_does(self):
        report = harness.run("birthyear", b"Ada\n").out
        folder, name = os.path.split(harness.executable("birthyear"))
        by_path = subprocess.run([sys.executable, SYMBOLIZE, "--addr2line", harness.ADDR2LINE,
                                  harness.executable("birthyear")], input=report,
                                 capture_output=True, cwd=os.path.dirname(folder), check=True)
        path = os.pathsep.join([folder, os.environ.get("PATH", "")])
        for command, code, out, err in [
                (name, 0, by_path.stdout, b""),
                ("no-such-program", 1, b"", b"symbolize: no executable no-such-program\n")]:
            with self.subTest(command):
                by_name = subprocess.run(
                    [sys.executable, SYMBOLIZE, "--addr2line", harness.ADDR2LINE, command],
                    input=report, capture_output=True, cwd=os.path.dirname(folder),
                    env=dict(os.environ, PATH=path))
                self.assertEqual((by_name.returncode, by_name.stdout, by_name.stderr),
                                 (code, out, err))


if __name__ == "__main__":
    unittest.main()
