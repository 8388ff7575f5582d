"""How a document's report example is compared with the build's output: the addresses and line
numbers may differ, nothing else may."""

import unittest

from readme import check_command_example

COMMAND = "printf 'Ada\\n' | birthyear | symbolize birthyear"
SHOWN = """An unhandled exception occurred at $00409FBF :
      AskInteger(ShortText const&) at dialogue/dialogue.cpp:111
EInOutError : Read past end of file
  $00409FBF
      AskInteger(ShortText const&) at dialogue/dialogue.cpp:111
  $0040A5EE
      BirthYearProgram() at dialogue/program_body.cpp:8

"""
DOCUMENT = f"A report:\n\n```\n$ {COMMAND}\n{SHOWN}```\n"
MOVED = SHOWN.replace("00409FBF", "0040A000").replace(":111", ":115").replace(":8\n", ":10\n")


class ReportExample(unittest.TestCase):
    def check(self, written):
        check_command_example(self, DOCUMENT, "the document", COMMAND, written)

    def test_other_addresses_and_line_numbers_match(self):
        for written in (SHOWN, MOVED):
            self.check(written)

    def test_anything_else_differs(self):
        cases = {
            "one address of the two that are one": SHOWN.replace("00409FBF", "0040A000", 1),
            "a routine": SHOWN.replace("BirthYearProgram", "Body"),
            "a file": SHOWN.replace("program_body.cpp", "body.cpp"),
            "a text": SHOWN.replace("Read past end of file", "Disk Full"),
            "a line fewer": SHOWN.replace("  $0040A5EE\n", ""),
            "lower-case digits": SHOWN.replace("$0040A5EE", "$0040a5ee"),
            "fewer digits": SHOWN.replace("$0040A5EE", "$40A5EE"),
            "no line number": SHOWN.replace(":8\n", ":\n"),
            "line ends": SHOWN.replace("\n", "\r\n"),
        }
        for case, written in cases.items():
            with self.subTest(case), self.assertRaises(AssertionError):
                self.check(written)


if __name__ == "__main__":
    unittest.main()
