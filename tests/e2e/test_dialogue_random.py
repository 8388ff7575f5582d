"""birthyear against a small model of the dialogue, on random inputs.

The model reads lines the way the program must (LF, CR LF and CR end a line, byte 26 ends the
input, the first 255 characters of a line count), judges answers by the integer rule, and says
what the output must be up to the report, if any. A fixed seed keeps every run the same.
"""

import random
import re
import unittest

import harness

from harness import (AGE_PROMPT, ANSWER_LIMIT, NAME_PROMPT, PAUSE_PROMPT, YEAR_PROMPT, complaint,
                     greeting)

PROMPTS = (NAME_PROMPT, AGE_PROMPT, YEAR_PROMPT)
PAUSE = PAUSE_PROMPT
END_OF_INPUT_REPORT = re.compile(
    rb"An unhandled exception occurred at \$[0-9A-F]{8} :\r\n"
    rb"EInOutError : Read past end of file\r\n(  \$[0-9A-F]{8}\r\n){3}\r\n")


class Input:
    """The answers as the program's line input hands them out."""

    def __init__(self, data):
        end = data.find(b"\x1a")
        self.data = data if end < 0 else data[:end]
        self.pos = 0

    def read_line(self):
        """(answer, met end of input)."""
        start = self.pos
        while self.pos < len(self.data) and self.data[self.pos] not in b"\r\n":
            self.pos += 1
        line = self.data[start:self.pos]
        met_end = self.pos >= len(self.data) and len(line) <= ANSWER_LIMIT
        if self.pos < len(self.data):
            self.pos += 2 if self.data[self.pos:self.pos + 2] == b"\r\n" else 1
        return line[:ANSWER_LIMIT], met_end and len(line) == 0


def parse_integer(text):
    """The integer rule: the value, or None."""
    if len(text) > ANSWER_LIMIT:
        return None
    n, i = len(text), 0
    while i < n and text[i] in b" \t":
        i += 1
    negative = False
    if i < n and text[i] in b"+-":
        negative = text[i] == ord("-")
        i += 1
    base = 10
    if i < n and text[i] in b"$xX":
        base, i = 16, i + 1
    elif i < n and text[i] == ord("%"):
        base, i = 2, i + 1
    elif i < n and text[i] == ord("&"):
        base, i = 8, i + 1
    elif i + 1 < n and text[i] == ord("0") and text[i + 1] in b"xX":
        base, i = 16, i + 2
    while i < n - 1 and text[i] == ord("0"):
        i += 1
    if i >= n:
        return None
    if text[i] == 0:
        return 0 if i >= 1 and text[i - 1] == ord("0") else None
    limit = (2147483648 if negative else 2147483647) if base == 10 else 4294967295
    value = 0
    while i < n and text[i] != 0:
        c = chr(text[i])
        d = int(c, 16) if c in "0123456789abcdefABCDEF" else 16
        if d >= base or value * base + d > limit:
            return None
        value, i = value * base + d, i + 1
    value = (-value if negative else value) & 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def expected_dialogue(data):
    """(output before any report, ends with the end-of-input report)."""
    source, out = Input(data), bytearray()

    def ask_text(prompt):
        out.extend(prompt)
        return source.read_line()

    name, _ = ask_text(PROMPTS[0])
    numbers = []
    for prompt in PROMPTS[1:]:
        while True:
            answer, met_end = ask_text(prompt)
            value = parse_integer(answer)
            if value is not None:
                numbers.append(value)
                break
            if met_end:
                return bytes(out), True
            out.extend(complaint(answer))
    age, year = numbers
    birth = (year - age) & 0xFFFFFFFF
    birth = birth - (1 << 32) if birth >= 1 << 31 else birth
    out.extend(greeting(name, str(birth).encode()))
    ask_text(PAUSE)
    return bytes(out), False


def random_input(rng):
    pieces = [b"Ada", b" ", b"\t", b"-", b"+", b"$", b"x", b"0x", b"%", b"&", b"0", b"1", b"7",
              b"9", b"42", b"2024", b"2147483648", b"FF", b"ff", b"z", b"\x00", b"\xe9", b"\n",
              b"\r\n", b"\r", b"\n\n"]
    data = b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 40)))
    if rng.random() < 0.1:
        data += b"7" * rng.randint(250, 300) + b"\n"
    if rng.random() < 0.05:
        data += b"\x1a" + b"5\n" * 3
    return data


class RandomDialogues(unittest.TestCase):
    def test_output_and_exit_code_follow_the_model(self):
        rng = random.Random(20261222)
        for case in range(300 if not harness.CROSS else 60):
            data = random_input(rng)
            with self.subTest(case=case, input=data):
                result = harness.run("birthyear", data)
                expected, ends_in_report = expected_dialogue(data)
                self.assertEqual(result.err, b"")
                if ends_in_report:
                    self.assertEqual(result.code, harness.UNHANDLED_EXIT_CODE)
                    self.assertEqual(result.out[:len(expected)], expected)
                    self.assertRegex(result.out[len(expected):], END_OF_INPUT_REPORT)
                else:
                    self.assertEqual(result.code, 0)
                    self.assertEqual(result.out, expected)


if __name__ == "__main__":
    unittest.main()
