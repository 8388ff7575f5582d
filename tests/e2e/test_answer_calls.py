"""A rejected answer makes the floor's reads and writes and no other call into the system.

Two dialogues differ only in the number of rejected answers, chosen so that the longer input is
longer by whole 256-byte buffers: the longer dialogue must make exactly the floor's further reads
and writes (one read per further 256 bytes; per answer one write for the prompt and one per 256
bytes of the complaint and one for its rest) and not one call more of anything else. On Linux
strace counts every system call; on Windows the kernel32 seam (failing_kernel32/) counts the
program's kernel32 calls, the thread library's TLS and last-error calls and the C run-time's
memcpy, memmove and memset. No clock is read: the counts are exact.

On Linux the C library's copies make no system call, so the routines of an answer's common path
are read instead: none of them calls into the C library.
"""

import collections
import os
import re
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


# The routines an answer's common path runs in, everything else on it made in place: the
# dialogue's, the read of the answer and of the rest of its line, the write to the OS.
ANSWER_ROUTINES = ["AskText", "AskInteger", "ParseInteger", "ReadChars",
                   "line_input::SkipRestOfLine", "platform::WriteFile"]
ROUTINE_START = re.compile(r"^[0-9a-f]+ <(.*)>:$")
CALL = re.compile(r"\scall\s+(?:[0-9a-f]+ <(.*)>|(\*.*))$")
# The static C library's copies are reached through its IFUNC slots, which objdump names as
# places in the PLT (a call to "*ABS*+0x...@plt", or to "_init+0x..." just before it); a call of
# one by name would be one of the others.
C_LIBRARY = re.compile(r"@plt|^_init\+|^\*ABS\*|^(__)?(mem|str|wmem)[a-z_]*$")


def calls_of_answer_routines(program):
    """{routine: [callee]} of the answer's routines, from the disassembly."""
    listing = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", program],
                             stdout=subprocess.PIPE, check=True, text=True).stdout
    calls, current = {}, None
    for line in listing.splitlines():
        start = ROUTINE_START.match(line)
        if start:
            name = start.group(1).split("(")[0]
            current = name if name in ANSWER_ROUTINES else None
            if current:
                calls.setdefault(current, [])
            continue
        call = CALL.search(line)
        if current and call:
            calls[current].append(call.group(1) or call.group(2))
    return calls


class RejectedAnswerCallsTest(unittest.TestCase):
    @harness.native_only("the Linux build's routines are read with objdump")
    @unittest.skipIf(harness.SANITIZED, "the sanitizers' run-time takes the copies over")
    def test_answer_routines_call_nothing_of_the_c_library(self):
        program = harness.executable("birthyear")
        symbols = subprocess.run(["nm", program], stdout=subprocess.PIPE, check=True,
                                 text=True).stdout
        if "__gcov_" in symbols:
            self.skipTest("an unoptimised build with line counters makes calls of its own")
        calls = calls_of_answer_routines(program)
        self.assertEqual(sorted(calls), sorted(ANSWER_ROUTINES))
        library = {routine: [c for c in callees if C_LIBRARY.search(c.split("(")[0])]
                   for routine, callees in calls.items()}
        self.assertEqual(library, dict.fromkeys(calls, []))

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


class StartUpCallsTest(unittest.TestCase):
    @unittest.skipUnless(WINDOWS, "the kernel32 seam counts the calls of the Windows build")
    def test_a_whole_dialogue_makes_no_call_the_program_does_not_need(self):
        # The linker's __ImageBase is the image's address: GetModuleHandleW would only repeat
        # it. Clearing a few flags takes no call of the C run-time's memset.
        counts = windows_counts(dialogue(b"x", 1))
        self.assertEqual({routine: counts[routine] for routine in ("GetModuleHandleW", "memset")},
                         {"GetModuleHandleW": 0, "memset": 0})


if __name__ == "__main__":
    unittest.main()
