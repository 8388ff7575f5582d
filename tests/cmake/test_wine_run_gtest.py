"""cmake/wine-run-gtest over a stand-in for wine-run: which ends of a GoogleTest program it takes
as wine's own SIGSEGV and passes, and which it keeps as they are. The tool runs the wine-run
beside it, so each case runs a copy of it next to a script that prints the case's output and
ends as the case says."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake",
                    "wine-run-gtest")
PASSED = "[==========] 2 tests from 1 test suite ran. (3 ms total)\r\n[  PASSED  ] 2 tests.\r\n"
FAILED = ("[==========] 2 tests from 1 test suite ran. (3 ms total)\r\n[  PASSED  ] 1 test.\r\n"
          "[  FAILED  ] 1 test, listed below:\r\n[  FAILED  ] HandlesTest.Writes\r\n")
STARTED = "[ RUN      ] HandlesTest.Writes\r\n"
WINE_SAID = "wine-run-gtest: every test passed; wine then died of SIGSEGV as the process ended\n"


class TestWineRunGtest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)
        shutil.copy(TOOL, os.path.join(self.folder, "wine-run-gtest"))

    def run_over(self, output, end):
        """Runs the tool over a wine-run that prints OUTPUT and then runs END, a shell
        command; returns its status, output and errors."""
        stand_in = os.path.join(self.folder, "wine-run")
        with open(stand_in, "w", encoding="utf-8") as script:
            script.write(f'#!/bin/sh\n[ "$*" = "PREFIX tests.exe --gtest_brief=1" ] || exit 99\n'
                         f"printf '%s' '{output}'\n{end}\n")
        os.chmod(stand_in, 0o755)
        done = subprocess.run([sys.executable, os.path.join(self.folder, "wine-run-gtest"),
                               "PREFIX", "tests.exe", "--gtest_brief=1"],
                              capture_output=True, check=False, cwd=self.folder)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_only_wines_sigsegv_after_every_test_passed_is_a_pass(self):
        segv = "kill -SEGV $$"
        cases = [  # (output, end, status, errors)
            (PASSED, segv, 0, WINE_SAID),
            ("x" * 100000 + "\n[  PASSED  ] 1 test.\r\n", segv, 0, WINE_SAID),  # read to its end
            (FAILED, segv, -signal.SIGSEGV, ""),
            (STARTED, segv, -signal.SIGSEGV, ""),
            (PASSED, "kill -ABRT $$", -signal.SIGABRT, ""),
            (FAILED, "exit 1", 1, ""),
            (PASSED, "exit 3", 3, ""),
            (PASSED, "exit 0", 0, ""),
        ]
        for output, end, status, errors in cases:
            with self.subTest(output=output.splitlines()[-1], end=end):
                self.assertEqual(self.run_over(output, end), (status, output, errors))


if __name__ == "__main__":
    unittest.main()
