"""A rejected answer makes the floor's reads and writes and no other call into the system.

Two dialogues differ only in the number of rejected answers, chosen so that the longer input is
longer by whole 256-byte buffers: the longer dialogue must make exactly the floor's further reads
and writes (one read per further 256 bytes; per answer one write for the prompt and one per 256
bytes of the complaint and one for its rest) and not one call more of anything else. On Linux
strace counts every system call; on Windows the kernel32 seam (failing_kernel32/) counts the
program's kernel32 calls, the thread library's TLS and last-error calls and the C run-time's
memcpy, memmove and memset. No clock is read: the counts are exact.
"""

import collections
import os
import subprocess
import tempfile
import unittest

import harness

WINDOWS = harness.EXE_SUFFIX == ".exe"
BUFFER = 256
KEPT = 255  # the characters an answer keeps; the complaint repeats them
COMPLAINT_TAIL = len(harness.NOT_AN_INTEGER) + len(harness.LINE_END)

# (answer, rejected answers of the shorter dialogue, further ones of the longer): the further
# answers with their line breaks fill whole buffers.
CASES = [
    (b"x", 64, BUFFER // 2),
    (b"x" * 300, 16, BUFFER),
]


def dialogue(answer, rejected):
    return b"Ada\n" + (answer + b"\n") * rejected + b"30\n2024\n\n"


def floor_calls(answer, further):
    """The reads and writes the floor makes for `further` more rejected answers."""
    complaint = min(len(answer), KEPT) + COMPLAINT_TAIL
    writes_per_answer = 1 + (complaint - 1) // BUFFER + 1
    return {"read": further * (len(answer) + 1) // BUFFER, "write": further * writes_per_answer}


def windows_counts(input_bytes):
    """{routine: calls} of one run of the seam's build, from its trace."""
    with tempfile.TemporaryDirectory() as scratch:
        trace, given = (os.path.join(scratch, name) for name in ("trace", "in"))
        with open(given, "wb") as out:
            out.write(input_bytes)
        env = dict(os.environ, BIRTHYEAR_KERNEL32_TRACE=harness.windows_path(trace))
        with open(given, "rb") as answers:
            subprocess.run(harness.command("birthyear_failing_kernel32"), stdin=answers,
                           stdout=subprocess.DEVNULL, env=env, timeout=harness.TIMEOUT,
                           check=True)
        counts = collections.Counter()
        with open(trace) as lines:
            for line in lines:
                routine, number, result, _ = line.split()
                counts[routine] += int(number) if result == "counted" else 1
    return {"read" if r == "ReadFile" else "write" if r == "WriteFile" else r: n
            for r, n in counts.items()}


def linux_counts(input_bytes):
    """{system call: calls} of one run of birthyear, as strace -c counts them."""
    with tempfile.TemporaryDirectory() as scratch:
        summary, given = (os.path.join(scratch, name) for name in ("summary", "in"))
        with open(given, "wb") as out:
            out.write(input_bytes)
        with open(given, "rb") as answers:
            subprocess.run(["strace", "-c", "-U", "name,calls", "-o", summary,
                            harness.executable("birthyear")], stdin=answers,
                           stdout=subprocess.DEVNULL, timeout=harness.TIMEOUT, check=True)
        counts = {}
        with open(summary) as lines:
            for line in lines:
                fields = line.split()
                if len(fields) == 2 and fields[1].isdigit() and fields[0] != "total":
                    counts[fields[0]] = int(fields[1])
    return counts


class RejectedAnswerCallsTest(unittest.TestCase):
    @unittest.skipIf(harness.SANITIZED, "the sanitizers' run-time makes calls of its own")
    def test_each_rejected_answer_makes_only_the_floors_reads_and_writes(self):
        count = windows_counts if WINDOWS else linux_counts
        for answer, rejected, further in CASES:
            with self.subTest(answer_length=len(answer)):
                shorter = count(dialogue(answer, rejected))
                longer = count(dialogue(answer, rejected + further))
                added = {routine: longer.get(routine, 0) - shorter.get(routine, 0)
                         for routine in set(shorter) | set(longer)}
                expected = dict.fromkeys(added, 0)
                expected.update(floor_calls(answer, further))
                self.assertEqual(added, expected)


if __name__ == "__main__":
    unittest.main()
