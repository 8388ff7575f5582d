"""The README's commands and examples, run on a fresh clone as a new user runs them: the first
command builds and starts the program with nothing the tests need, and the examples show what
that build writes."""

import os
import subprocess
import sys
import tempfile
import unittest

from checkout import TIMEOUT, clone, finish, start
from packages import DEBIAN, LINUX, SOURCE_DIR, WINDOWS
from readme import (as_shown, check_command_example, code_blocks, command_example, documents,
                    example_kind, example_session, run_on_terminal, typed_answers)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import WORKED_INPUT, WORKED_OUTPUT  # noqa: E402

WITHOUT_TEST_PACKAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                     "without_test_packages.cmake")
PROGRAM = os.path.join("build", "program", "birthyear")
REPORT_COMMAND = f"printf 'Ada\\n' | {PROGRAM} | tools/symbolize {PROGRAM}"


class FreshClone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.clone = clone(os.path.join(cls.scratch.name, "birthyear"))
        with open(os.path.join(cls.clone, "README.md"), encoding="utf-8") as readme:
            cls.readme = readme.read()
        cls.commands = code_blocks(cls.readme)[0].splitlines()
        # The first command on the worked example, as a user would type it, with the tests'
        # packages out of reach.
        cls.first = subprocess.run(
            ["bash", "-c", cls.commands[0]], cwd=cls.clone, input=WORKED_INPUT,
            capture_output=True, timeout=TIMEOUT,
            env=dict(os.environ, CMAKE_TOOLCHAIN_FILE=WITHOUT_TEST_PACKAGES))

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_two_commands_build_and_run_and_then_every_test(self):
        self.assertEqual(len(self.commands), 2)
        self.assertTrue(self.commands[0].endswith(f"&& {PROGRAM}"))
        self.assertTrue(self.commands[1].startswith("tools/install-deps && "))

    def test_first_command_needs_no_test_package_and_runs_the_worked_example(self):
        self.assertEqual(self.first.returncode, 0, self.first.stderr.decode(errors="replace"))
        self.assertEqual(self.first.stdout, WORKED_OUTPUT)

    def test_report_example(self):
        command, _ = command_example(self.readme, REPORT_COMMAND)
        self.assertEqual(command, REPORT_COMMAND)
        report = finish(start(command, self.clone), self)
        check_command_example(self, self.readme, os.path.join(SOURCE_DIR, "README.md"),
                              REPORT_COMMAND, as_shown(report))

    def test_example_session_on_a_terminal(self):
        session = example_session(self.readme)
        shown, code = run_on_terminal([os.path.join(self.clone, PROGRAM)],
                                      typed_answers(session))
        self.assertEqual(shown, session)
        self.assertEqual(code, 0)

    def test_every_other_example_of_the_documents(self):
        # The README's commands, session and report example have the tests above; every other
        # example of every document runs here the same way.
        for document in documents(self.clone):
            with open(os.path.join(self.clone, document), encoding="utf-8") as source:
                text = source.read()
            for number, block in enumerate(code_blocks(text)):
                kind = example_kind(document, number, block)
                if document == "README.md" and (kind != "command" or REPORT_COMMAND in block):
                    continue
                with self.subTest(document=document, block=number):
                    self.check_example(document, text, kind, block)

    def check_example(self, document, text, kind, block):
        if kind == "session":
            session = block.splitlines()
            shown, code = run_on_terminal([os.path.join(self.clone, PROGRAM)],
                                          typed_answers(session))
            self.assertEqual((shown, code), (session, 0))
        elif kind == "command":
            command = block.splitlines()[0][2:]
            output = finish(start(command, self.clone), self)
            check_command_example(self, text, os.path.join(SOURCE_DIR, document), command,
                                  output.decode())
        else:
            self.fail(f"block of {document} that no test runs:\n{block}")

    def test_names_every_package(self):
        for package in (LINUX.path, WINDOWS.path, DEBIAN):
            self.assertIn(f"`{os.path.basename(package)}`", self.readme)


if __name__ == "__main__":
    unittest.main()
