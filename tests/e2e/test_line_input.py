"""Line input on real pipes and files: what read_lines echoes is exactly what a read hands over."""

import os
import tempfile
import unittest
from unittest import mock

from harness import ANSWER_LIMIT, BUFFER_SIZE, native_only, run, run_traced

CTRL_Z = b"\x1a"


def framed(*lines):
    return b"".join(b"[" + line + b"]\r\n" for line in lines)


# (what, input, echoed lines). A read that meets the end of input with no characters echoes
# as the empty line "[]"; one that meets it after characters ends the echo with that line.
CASES = [
    ("empty input", b"", [b""]),
    ("LF", b"abc\ndef\n", [b"abc", b"def", b""]),
    ("CR LF", b"abc\r\ndef\r\n", [b"abc", b"def", b""]),
    ("CR", b"abc\rdef\r", [b"abc", b"def", b""]),
    ("LF CR holds an empty line", b"abc\n\rdef\n", [b"abc", b"", b"def", b""]),
    ("mixed breaks", b"a\r\n\nb\r\rc\n\r\n", [b"a", b"", b"b", b"", b"c", b"", b""]),
    ("no final line break", b"abc\ndef", [b"abc", b"def"]),
    ("byte 26 ends all input", b"ab" + CTRL_Z + b"cd\r\nef\n", [b"ab"]),
    ("byte 26 at a line start", b"ab\r\n" + CTRL_Z + b"\r\nef\n", [b"ab", b""]),
    ("long line", b"x" * 300 + b"\r\nnext\n", [b"x" * ANSWER_LIMIT, b"next", b""]),
    ("line of the longest answer", b"y" * ANSWER_LIMIT + b"\nnext\n",
     [b"y" * ANSWER_LIMIT, b"next", b""]),
    ("long line ended by byte 26", b"x" * 300 + CTRL_Z + b"\nmore\n", [b"x" * ANSWER_LIMIT, b""]),
    ("long line without break", b"z" * 700, [b"z" * ANSWER_LIMIT, b""]),
    ("tab and NUL", b"a\tb\x00c\n\x00\n", [b"a\tb\x00c", b"\x00", b""]),
    ("bytes above 127", b"\xe9t\xe9\xff\n", [b"\xe9t\xe9\xff", b""]),
    # A file is read a buffer at a time: the CR ends one refill, its LF starts the next.
    ("CR LF across refills", b"p" * (BUFFER_SIZE - 1) + b"\r\nq\n",
     [b"p" * (BUFFER_SIZE - 1), b"q", b""]),
    ("CR then byte 26 across refills",
     b"r" * 100 + b"\n" + b"s" * (BUFFER_SIZE - 102) + b"\r" + CTRL_Z + b"t\n",
     [b"r" * 100, b"s" * (BUFFER_SIZE - 102), b""]),
]


def traced_reads(data):
    """Runs read_lines under strace; returns the result and the bytes of each read of stdin.
    LeakSanitizer cannot work under a tracer, so a sanitizer build runs without it here."""
    options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    with mock.patch.dict(os.environ, {"ASAN_OPTIONS": options}):
        result, calls = run_traced("read_lines", data)
    return result, [chunk for name, _, chunk in calls if name == "read"]


class LineInputTest(unittest.TestCase):
    def check(self, result, lines):
        self.assertEqual(result.out, framed(*lines))
        self.assertEqual(result.err, b"")
        self.assertEqual(result.code, 0)

    def test_from_pipe(self):
        for what, data, lines in CASES:
            with self.subTest(what):
                self.check(run("read_lines", data), lines)

    def test_from_file(self):
        for what, data, lines in CASES:
            with self.subTest(what), tempfile.TemporaryFile() as source:
                source.write(data)
                source.seek(0)
                self.check(run("read_lines", source), lines)

    def test_from_pipe_whose_writer_closed_before_start(self):
        reader, writer = os.pipe()
        os.close(writer)
        with os.fdopen(reader, "rb") as source:
            self.check(run("read_lines", source), [b""])

    def test_output_to_file(self):
        data = b"one\r\ntwo\rthree\n"
        with tempfile.TemporaryFile() as sink:
            result = run("read_lines", data, stdout=sink)
            sink.seek(0)
            self.assertEqual(sink.read(), framed(b"one", b"two", b"three", b""))
        self.assertEqual(result.code, 0)

    @native_only("strace is a Linux tool")
    def test_os_reads_at_end_of_input(self):
        # One read delivers the line; at the end, the read of characters asks twice (the
        # readability check's refill, then its own) and the line-end skip once more.
        result, reads = traced_reads(b"abc\n")
        self.check(result, [b"abc", b""])
        self.assertEqual(reads, [b"abc\n", b"", b"", b""])

    @native_only("strace is a Linux tool")
    def test_no_os_read_after_byte_26(self):
        result, reads = traced_reads(b"ab\r\n" + CTRL_Z + b"cd\n")
        self.check(result, [b"ab", b""])
        self.assertEqual(reads, [b"ab\r\n" + CTRL_Z + b"cd\n"])

    @native_only("strace is a Linux tool")
    def test_reads_of_a_long_input(self):
        # 600 bytes on a pipe: every refill asks for the whole buffer, and none repeats a byte.
        data = b"w" * 599 + b"\n"
        result, reads = traced_reads(data)
        self.check(result, [b"w" * ANSWER_LIMIT, b""])
        self.assertEqual(b"".join(reads), data)
        self.assertEqual(reads[-3:], [b"", b"", b""])
        self.assertTrue(all(len(chunk) <= BUFFER_SIZE for chunk in reads))


if __name__ == "__main__":
    unittest.main()
