"""The repository's documents against the code they describe: every name a document writes as
code exists in the sources, every file or folder it names exists, and every example it shows is
one that a test runs (the release tests run them on a fresh clone and on the packages)."""

import glob
import os
import re
import subprocess
import sys
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "release"))
from readme import (EXAMPLE_KINDS, QUESTIONS, code_blocks, documents, example_kind,  # noqa: E402
                    fenced_blocks)

DOCUMENTS = documents(TOP)
# Where the names of the code live.
SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".py", ".cmake", ".txt", ".json", ".in")
# Routines and symbols of Windows, its C run-time and its linker that the documents cite from
# wine's relay trace of the Windows program's start-up: the program reaches them only through the
# C run-time's and the compilers' own code, so no source of ours names them.
PLATFORM_NAMES = {"__emutls_get_address", "__tls_start__", "RtlInitializeCriticalSection",
                  "_initterm", "__set_app_type", "__p__fmode", "__p__commode", "__getmainargs",
                  "__p__acmdln", "_onexit"}
CODE = re.compile(r"`([^`\n]+)`")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# A name as code writes it: with an underscore, two capitals (MixedCase or an acronym), or a
# scope (`platform::ExitProcess`); plain words in code spans are commands, keys and texts.
CODE_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\(\))?$")
PATH = re.compile(r"^[\w.*-]+(/[\w.*-]*)+$|^[\w-]+\.(cpp|h|c|py|md|cmake|json|in)$")


def tracked_files():
    listed = subprocess.run(["git", "ls-files"], cwd=TOP, capture_output=True, text=True,
                            check=True).stdout.split()
    return [path for path in listed if os.path.isfile(os.path.join(TOP, path))]


def read(path):
    with open(os.path.join(TOP, path), encoding="utf-8", errors="replace") as text:
        return text.read()


def looks_like_code(name):
    words = name.replace("::", " ").replace("()", "").split()
    return bool(CODE_NAME.match(name)) and any(
        "_" in word or sum(c.isupper() for c in word) >= 2 or "::" in name for word in words)


def code_spans(text):
    """The code spans of a Markdown text outside its fenced blocks."""
    outside = text
    for info, block in fenced_blocks(text):
        outside = outside.replace(f"```{info}\n{block}```\n", "", 1)
    return CODE.findall(outside)


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = tracked_files()
        cls.sources = []
        for path in cls.files:
            if path.endswith(SOURCE_SUFFIXES) or "." not in os.path.basename(path):
                cls.sources.append(read(path))
        cls.identifiers = set(IDENTIFIER.findall("\n".join(cls.sources))) | PLATFORM_NAMES
        cls.texts = {document: read(document) for document in DOCUMENTS}

    def exists(self, path):
        """A path from the top, or the end of one (`test_startup.py` for tests/e2e/...), or a
        file the build makes under a name the sources give it (`symbolize.py` in a package)."""
        if glob.glob(os.path.join(TOP, path.rstrip("/"))):
            return True
        return any(("/" + path.rstrip("/")) in ("/" + file) for file in self.files) or any(
            f'"{path}"' in source for source in self.sources)

    def test_every_document_is_there(self):
        for document in ["README.md", "CONTRIBUTING.md", "docs/architecture.md",
                         "docs/windows.md", "docs/releases.md", "docs/testing.md",
                         "docs/performance.md", "docs/porting.md", "docs/failure-road.md"]:
            self.assertIn(document, self.texts)

    def test_every_name_written_as_code_exists(self):
        for document, text in self.texts.items():
            for span in code_spans(text):
                if not looks_like_code(span):
                    continue
                for word in IDENTIFIER.findall(span):
                    with self.subTest(document=document, name=span):
                        self.assertTrue(word in self.identifiers,
                                        f"{document} names `{span}`, which the sources do not")

    def test_every_file_named_exists(self):
        for document, text in self.texts.items():
            for span in code_spans(text):
                if " " in span or not PATH.match(span) or span.startswith(("build/", "bin/")):
                    continue
                with self.subTest(document=document, path=span):
                    self.assertTrue(self.exists(span), f"{document} names {span}, which is not "
                                                       "in the repository")

    def test_every_link_leads_to_a_document(self):
        for document, text in self.texts.items():
            for target in re.findall(r"\]\(([^)#]+)\)", text):
                if "://" in target:
                    continue
                path = os.path.normpath(os.path.join(os.path.dirname(document), target))
                with self.subTest(document=document, link=target):
                    self.assertTrue(os.path.exists(os.path.join(TOP, path)),
                                    f"{document} links {target}, which is not there")

    def test_every_example_is_of_a_kind_a_test_runs(self):
        for document, text in self.texts.items():
            for number, block in enumerate(code_blocks(text)):
                with self.subTest(document=document, block=number):
                    kind = example_kind(document, number, block)
                    self.assertIn(kind, EXAMPLE_KINDS, f"block {number} of {document} is an "
                                  f"example no test runs:\n{block}")

    def test_every_other_block_is_a_figure(self):
        # A block with an info string is run by no test: it may only be a drawing, fenced as
        # ```text, with no command and none of the dialogue in it.
        for document, text in self.texts.items():
            for info, block in fenced_blocks(text):
                if not info:
                    continue
                with self.subTest(document=document, block=block.splitlines()[0]):
                    self.assertEqual(info, "text", f"{document} fences a block as {info}")
                    self.assertFalse([line for line in block.splitlines()
                                      if line[:2] in ("$ ", "> ") or
                                      any(question in line for question in QUESTIONS)],
                                     f"the figure of {document} shows a command or a dialogue")

    def test_a_figure_hides_no_example_after_it(self):
        text = "```text\n| a drawing |\n```\n\nThen:\n\n```\n$ true\n```\n"
        self.assertEqual(code_blocks(text), ["$ true\n"])
        self.assertEqual(fenced_blocks(text), [("text", "| a drawing |\n"), ("", "$ true\n")])
        self.assertEqual(code_spans(text + "`AName`\n"), ["AName"])


if __name__ == "__main__":
    unittest.main()
