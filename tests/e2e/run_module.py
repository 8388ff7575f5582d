"""Runs one test module of the folder it is started in as CTest runs it: `run_module.py MODULE`.

The cases run as `python3 -m unittest -v MODULE` runs them. A module of which no case ran (each
skipped, as a module of the Windows build does on a native one) ends with the line
"skipped: REASONS" and the exit code SKIPPED, which CTest counts as a skipped test
(SKIP_RETURN_CODE), not a passed one.
"""

import os
import sys
import unittest

SKIPPED = 77


class CountingResult(unittest.TextTestResult):
    """Remembers whether any case or subtest passed, and why the others skipped."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.passed = 0
        self.skipped_tests = set()
        self.reasons = []

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self.skipped_tests:
            self.passed += 1

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            self.passed += 1

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        # A subtest's skip belongs to its case, which may still pass other subtests.
        self.skipped_tests.add(getattr(test, "test_case", test).id())
        if reason not in self.reasons:
            self.reasons.append(reason)


def main(module):
    sys.path.insert(0, os.getcwd())  # the module's folder, wherever this file lies
    suite = unittest.defaultTestLoader.loadTestsFromName(module)
    result = unittest.TextTestRunner(verbosity=2, resultclass=CountingResult).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.passed == 0:
        print("skipped: " + "; ".join(result.reasons or ["the module has no cases"]))
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
