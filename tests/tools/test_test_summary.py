"""tools/test-summary over a small tree of CTest JUnit files: the whole output, the exit status
and the log files it keeps. The tool finds build/ beside its own folder, so each case runs a copy
of it in a temporary tree."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                    "test-summary")

DEFAULT = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="default" tests="4" failures="1" disabled="0" skipped="1" hostname="" time="1">
<testcase name="e2e.test_output" classname="e2e.test_output" time="0.5" status="run">
<system-out>ok</system-out></testcase>
<testcase name="BaseTest.Adds" classname="BaseTest.Adds" time="0.1" status="run">
<system-out>[  PASSED  ] 1 test.</system-out></testcase>
<testcase name="e2e.test_startup" classname="e2e.test_startup" time="0" status="notrun">
<skipped message="SKIP_RETURN_CODE=77"/><system-out>running 3 cases
skipped: no terminal here</system-out></testcase>
<testcase name="e2e.test_win32 (x)" classname="e2e.test_win32" time="0.2" status="fail">
<failure message="Failed"/><system-out>FAIL: test_prompt
AssertionError: b'Year' != b'year'</system-out></testcase>
</testsuite>
"""

WIN32 = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="win32" tests="2" failures="0" disabled="0" skipped="1" hostname="" time="1">
<testcase name="HandlesTest.Writes" classname="HandlesTest.Writes" time="0.1" status="run">
<system-out>[  PASSED  ] 1 test.</system-out></testcase>
<testcase name="HandlesTest.FullDevice" classname="HandlesTest.FullDevice" time="0"
 status="notrun">
<skipped message="Disabled"/><system-out>[ RUN      ] HandlesTest.FullDevice
handles_test.cpp(12): Skipped
no full device here
[  SKIPPED ] HandlesTest.FullDevice (0 ms)</system-out></testcase>
</testsuite>
"""

PASSED = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="clang" tests="1" failures="0" disabled="0" skipped="0" hostname="" time="1">
<testcase name="BaseTest.Adds" classname="BaseTest.Adds" time="0.1" status="run">
<system-out/></testcase>
</testsuite>
"""

FAILED = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="coverage-reset" tests="1" failures="1" disabled="0" skipped="0"
 hostname="" time="1">
<testcase name="coverage.reset" classname="coverage.reset" time="0.1" status="fail">
<failure message="Failed"/><system-out>no counters</system-out></testcase>
</testsuite>
"""


class TestSummary(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.top)
        os.makedirs(os.path.join(self.top, "tools"))
        shutil.copy(TOOL, os.path.join(self.top, "tools", "test-summary"))
        self.results = os.path.join(self.top, "build", "test-results")
        os.makedirs(self.results)

    def write_results(self, *presets):
        """Writes each (preset, JUnit text), each newer than the one before: the tool lists the
        presets in the order they ran."""
        for age, (preset, text) in enumerate(reversed(presets)):
            path = os.path.join(self.results, preset + ".xml")
            with open(path, "w", encoding="utf-8") as junit:
                junit.write(text)
            os.utime(path, (1000000 - age, 1000000 - age))

    def summary(self, *args):
        done = subprocess.run([sys.executable, os.path.join(self.top, "tools", "test-summary"),
                               *args], capture_output=True, check=False, cwd=self.top)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_failed_skipped_and_a_workflow_without_results(self):
        self.write_results(("default", DEFAULT), ("win32", WIN32))
        status, output, errors = self.summary("--failed-workflow=default",
                                              "--failed-workflow=release")
        self.assertEqual(
            output,
            "default: 2 passed, 1 failed, 1 skipped\n"
            "  failed: e2e.test_win32 (x) (build/test-logs/default/e2e.test_win32__x_.log)\n"
            "  skipped: e2e.test_startup: no terminal here\n"
            "win32: 1 passed, 0 failed, 1 skipped\n"
            "  skipped: HandlesTest.FullDevice: no full device here\n"
            "release: the workflow failed (build/test-logs/release.log)\n"
            "3 passed, 1 failed, 2 skipped, 1 workflow failed\n")
        self.assertEqual((status, errors), (1, ""))
        with open(os.path.join(self.top, "build", "test-logs", "default",
                               "e2e.test_win32__x_.log"), encoding="utf-8") as log:
            self.assertEqual(log.read(), "FAIL: test_prompt\nAssertionError: b'Year' != b'year'")

    def test_each_way_to_fail_and_to_pass(self):
        cases = [  # (results, arguments, output, status)
            ([("clang", PASSED)], [], "clang: 1 passed, 0 failed\n1 passed, 0 failed\n", 0),
            ([("clang", PASSED)], ["--failed-workflow=bench"],
             "clang: 1 passed, 0 failed\nbench: the workflow failed (build/test-logs/bench.log)\n"
             "1 passed, 0 failed, 1 workflow failed\n", 1),
            ([("win32", WIN32)], ["--failed-workflow=win32"],
             "win32: 1 passed, 0 failed, 1 skipped\n"
             "  skipped: HandlesTest.FullDevice: no full device here\n"
             "win32: the workflow failed (build/test-logs/win32.log)\n"
             "1 passed, 0 failed, 1 skipped, 1 workflow failed\n", 1),
            # A failed test of coverage-reset explains the failure of coverage's workflow.
            ([("coverage-reset", FAILED)], ["--failed-workflow=coverage"],
             "coverage-reset: 0 passed, 1 failed\n"
             "  failed: coverage.reset (build/test-logs/coverage-reset/coverage.reset.log)\n"
             "0 passed, 1 failed, no test passed\n", 1),
            # In the order the presets ran, not by name.
            ([("clang", PASSED), ("bench", PASSED)], [],
             "clang: 1 passed, 0 failed\nbench: 1 passed, 0 failed\n2 passed, 0 failed\n", 0),
            ([], [], "0 passed, 0 failed, no test passed\n", 1),
            ([("clang", PASSED)], ["--failed-workflow=bench", "--failed-workflow=release"],
             "clang: 1 passed, 0 failed\nbench: the workflow failed (build/test-logs/bench.log)\n"
             "release: the workflow failed (build/test-logs/release.log)\n"
             "1 passed, 0 failed, 2 workflows failed\n", 1),
        ]
        for results, args, output, status in cases:
            with self.subTest(args=args, results=[preset for preset, _ in results]):
                for name in os.listdir(self.results):
                    os.remove(os.path.join(self.results, name))
                self.write_results(*results)
                self.assertEqual(self.summary(*args), (status, output, ""))


if __name__ == "__main__":
    unittest.main()
