"""Text output on real pipes and files: the exact bytes, and the exact OS writes they reach the
handles in (one per write operation and line, one per full buffer)."""

import os
import tempfile
import unittest

from harness import ANSWER_LIMIT, BUFFER_SIZE, native_only, run, run_traced

ALPHABET = bytes(range(ord("a"), ord("z") + 1))
LONG_LINE = (ALPHABET * 24)[:600]

# (scenario, the writes to standard output, one bytes object per OS write)
SCENARIOS = [
    ("items", [b"Name? ", b"Born in 1990.\r\n", b"   -7 4294967295  ab\r\n", b"-2147483648\r\n"]),
    # A longest short text and one byte fill the buffer exactly and go out at the write end; with
    # two bytes they overflow it.
    ("full-buffers", [b"a" * ANSWER_LIMIT + b"b", b"c" * ANSWER_LIMIT + b"d", b"e"]),
    # With a longest short text buffered the CR fills the buffer and the LF follows alone; a long
    # line goes out one full buffer at a time, then the rest with its line end.
    ("long-lines", [b"x" * ANSWER_LIMIT + b"\r", b"\n", LONG_LINE[:BUFFER_SIZE],
                    LONG_LINE[BUFFER_SIZE:2 * BUFFER_SIZE], LONG_LINE[2 * BUFFER_SIZE:] + b"\r\n"]),
]


def writes(calls, fd=1):
    return [data for call, descriptor, data in calls if call == "write" and descriptor == fd]


class OutputBytes(unittest.TestCase):
    def test_bytes_on_a_pipe(self):
        for scenario, expected in SCENARIOS:
            with self.subTest(scenario):
                result = run("output_writes", b"", scenario)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(result.out, b"".join(expected))
                self.assertEqual(result.err, b"")

    def test_bytes_in_a_file(self):
        for scenario, expected in SCENARIOS:
            with self.subTest(scenario), tempfile.TemporaryFile() as out:
                result = run("output_writes", b"", scenario, stdout=out)
                out.seek(0)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(out.read(), b"".join(expected))

    def test_shut_down_flushes_what_is_left_in_stream_order(self):
        # Each stream's bytes go out in one write each: StandardOutput, StandardError,
        # ReportOutput, ReportErrorOutput, whatever order they were written in.
        result = run("output_writes", b"", "pending")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.out, b"standardreport")
        self.assertEqual(result.err, b"errorreport-error")

    def test_shut_down_passes_a_closed_stream_by(self):
        # StandardOutput's close wrote its bytes; flushing the closed stream again would fail
        # (file not open) and stop every flush after it.
        result = run("output_writes", b"", "pending-one-closed")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.out, b"standardreport")
        self.assertEqual(result.err, b"errorreport-error")

    def test_stream_bound_in_a_bad_mode_is_run_time_error_102(self):
        result = run("output_writes", b"", "bad-mode")
        self.assertEqual(result.code, 102, result)
        self.assertTrue(result.out.startswith(b"Runtime error 102 at $"), result)
        self.assertEqual(result.err, b"")


@native_only("strace counts the writes of the native executable")
class OutputWrites(unittest.TestCase):
    def test_one_write_per_write_operation_and_line_on_a_pipe(self):
        for scenario, expected in SCENARIOS:
            with self.subTest(scenario):
                result, calls = run_traced("output_writes", b"", scenario)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(writes(calls), expected)
                self.assertEqual(writes(calls, 2), [])

    def test_one_write_per_write_operation_and_line_in_a_file(self):
        # A file on standard output is still a standard handle: the streams flush just as often.
        for scenario, expected in SCENARIOS:
            with self.subTest(scenario), tempfile.TemporaryFile() as out:
                result, calls = run_traced("output_writes", b"", scenario, stdout=out)
                out.seek(0)
                self.assertEqual(result.code, 0, result)
                self.assertEqual(writes(calls), expected)
                self.assertEqual(out.read(), b"".join(expected))

    def test_shut_down_flushes_each_stream_in_one_write_in_order(self):
        result, calls = run_traced("output_writes", b"", "pending")
        self.assertEqual(result.code, 0, result)
        in_order = [(descriptor, data) for call, descriptor, data in calls if call == "write"]
        self.assertEqual(in_order, [(1, b"standard"), (2, b"error"), (1, b"report"),
                                    (2, b"report-error")])

    def test_failed_flush_at_shut_down_stops_the_later_ones_and_is_not_reported(self):
        # Standard output is a pipe whose reader has gone: its flush fails, the flushes after it
        # do nothing, and the exit code stays 0.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            result, calls = run_traced("output_writes", b"", "pending", stdout=write_end)
        finally:
            os.close(write_end)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.err, b"")
        self.assertEqual([(descriptor, data) for call, descriptor, data in calls
                          if call == "write"], [(1, b"standard")])


if __name__ == "__main__":
    unittest.main()
