"""The birth-year dialogue, end to end: the real program on pipes, files and a terminal."""

import os
import pty
import re
import select
import subprocess
import tempfile
import termios
import unittest

import harness

from harness import (AGE_PROMPT, ANSWER_LIMIT, END_OF_INPUT_BYTE, GREETING_MIDDLE, GREETING_START,
                     NAME_PROMPT, NOT_AN_INTEGER, PAUSE_PROMPT, WORKED_INPUT, WORKED_OUTPUT,
                     YEAR_PROMPT, complaint, greeting)

# A prompt that has not arrived by then never will; the dialogue itself answers at once.
PROMPT_WAIT_SECONDS = 20
READ_CHUNK = 4096


def question(prompt, rejected):
    """What one AskInteger writes when `rejected` answers come before the accepted one."""
    return b"".join(prompt + complaint(answer) for answer in rejected) + prompt


def dialogue_output(name, birth_year, rejected_ages=(), rejected_years=()):
    """The whole output of a run that reaches the pause, when nothing echoes the answers."""
    return (NAME_PROMPT + question(AGE_PROMPT, rejected_ages) +
            question(YEAR_PROMPT, rejected_years) + greeting(name, birth_year) + PAUSE_PROMPT)


class WorkedExample(unittest.TestCase):
    def test_through_pipes(self):
        result = harness.run("birthyear", WORKED_INPUT)
        self.assertEqual(result.out, WORKED_OUTPUT)
        self.assertEqual(result.err, b"")
        self.assertEqual(result.code, 0)

    def test_through_files(self):
        with tempfile.TemporaryDirectory() as scratch:
            input_path = os.path.join(scratch, "input")
            output_path = os.path.join(scratch, "output")
            with open(input_path, "wb") as answers:
                answers.write(WORKED_INPUT)
            with open(input_path, "rb") as answers, open(output_path, "wb") as output:
                result = harness.run("birthyear", answers, stdout=output)
            with open(output_path, "rb") as output:
                written = output.read()
        self.assertEqual(written, WORKED_OUTPUT)
        self.assertEqual(result.code, 0)

    def test_line_breaks_of_every_kind(self):
        for line_break in (b"\r\n", b"\r"):
            with self.subTest(line_break=line_break):
                result = harness.run("birthyear", WORKED_INPUT.replace(b"\n", line_break))
                self.assertEqual(result.out, WORKED_OUTPUT)
                self.assertEqual(result.code, 0)

    @harness.native_only("strace watches native system calls")
    def test_one_os_write_per_prompt_complaint_and_greeting(self):
        # The input is one pipe write shorter than the pipe's atomic size, so it is all there
        # when the first read comes.
        result, calls = harness.run_traced("birthyear", WORKED_INPUT)
        self.assertEqual(result.code, 0)
        writes = [(fd, data) for kind, fd, data in calls if kind == "write"]
        self.assertEqual(writes, [
            (1, NAME_PROMPT),
            (1, AGE_PROMPT),
            (1, complaint(b"thirty")),
            (1, AGE_PROMPT),
            (1, YEAR_PROMPT),
            (1, greeting(b"Ada", b"1994")),
            (1, PAUSE_PROMPT),
        ])
        reads = [data for kind, fd, data in calls if kind == "read"]
        self.assertEqual(reads, [WORKED_INPUT])


class Dialogues(unittest.TestCase):
    """Whole runs that reach the pause: the input, then the output it must give."""

    CASES = [
        ("blanks around the name stay", b"  Ada  \n30\n2024\n\n",
         dialogue_output(b"  Ada  ", b"1994")),
        ("empty name", b"\n30\n2024\n\n", dialogue_output(b"", b"1994")),
        ("name of 300 characters keeps the first ones",
         b"N" * ANSWER_LIMIT + b"x" * (300 - ANSWER_LIMIT) + b"\n30\n2024\n\n",
         dialogue_output(b"N" * ANSWER_LIMIT, b"1994")),
        ("hexadecimal with 0x", b"Ada\n0x1F\n2024\n\n", dialogue_output(b"Ada", b"1993")),
        ("hexadecimal with $", b"Ada\n$ff\n2024\n\n", dialogue_output(b"Ada", b"1769")),
        ("base 2", b"Ada\n%101\n2024\n\n", dialogue_output(b"Ada", b"2019")),
        ("octal", b"Ada\n&17\n2024\n\n", dialogue_output(b"Ada", b"2009")),
        ("leading blank accepted", b"Ada\n 42\n2024\n\n", dialogue_output(b"Ada", b"1982")),
        ("trailing blank rejected", b"Ada\n42 \n42\n2024\n\n",
         dialogue_output(b"Ada", b"1982", rejected_ages=[b"42 "])),
        ("empty answer rejected", b"Ada\n\n30\n2024\n\n",
         dialogue_output(b"Ada", b"1994", rejected_ages=[b""])),
        ("three wrong answers in a row", b"Ada\nthirty\n3O\n30.0\n30\n2024\n\n",
         dialogue_output(b"Ada", b"1994", rejected_ages=[b"thirty", b"3O", b"30.0"])),
        ("wrong answers to the year", b"Ada\n30\nnow\n-\n2024\n\n",
         dialogue_output(b"Ada", b"1994", rejected_years=[b"now", b"-"])),
        ("answer of 300 characters keeps the first ones", b"Ada\n" + b"7" * 300 + b"\n30\n2024\n\n",
         dialogue_output(b"Ada", b"1994", rejected_ages=[b"7" * ANSWER_LIMIT])),
        ("age 0", b"Ada\n0\n2024\n\n", dialogue_output(b"Ada", b"2024")),
        ("age greater than the year", b"Ada\n25\n10\n\n", dialogue_output(b"Ada", b"-15")),
        ("negative age", b"Ada\n-1\n2024\n\n", dialogue_output(b"Ada", b"2025")),
        ("above the signed range rejected, lowest value accepted",
         b"Ada\n2147483648\n1\n-2147483648\n\n",
         dialogue_output(b"Ada", b"2147483647", rejected_ages=[b"2147483648"])),
        ("wrap-around downwards", b"Ada\n-1\n2147483647\n\n",
         dialogue_output(b"Ada", b"-2147483648")),
        ("lowest value as the age wraps upwards", b"Ada\n-2147483648\n0\n\n",
         dialogue_output(b"Ada", b"-2147483648")),
        ("text on the pause line", b"Ada\n30\n2024\nyes\n", dialogue_output(b"Ada", b"1994")),
        ("end of input at the pause", b"Ada\n30\n2024\n", dialogue_output(b"Ada", b"1994")),
        ("last line without a line break", b"Ada\n30\n2024", dialogue_output(b"Ada", b"1994")),
        ("byte 26 ends the input at the pause", b"Ada\n30\n2024" + END_OF_INPUT_BYTE + b"yes\n",
         dialogue_output(b"Ada", b"1994")),
        ("tab and NUL in the name stay", b"A\tda\x00!\n30\n2024\n\n",
         dialogue_output(b"A\tda\x00!", b"1994")),
    ]

    def test_dialogues(self):
        for label, answers, expected in self.CASES:
            with self.subTest(label):
                result = harness.run("birthyear", answers)
                self.assertEqual(result.out, expected)
                self.assertEqual(result.err, b"")
                self.assertEqual(result.code, 0)


# The report of run-time error 100 in its exception form: the address where AskInteger raised
# it, the class and message, the address again and the chain of callers, an empty line.
END_OF_INPUT_REPORT = re.compile(
    rb"An unhandled exception occurred at \$(?P<address>[0-9A-F]{8}) :\r\n"
    rb"EInOutError : Read past end of file\r\n"
    rb"  \$(?P=address)\r\n"
    rb"(?P<chain>(?:  \$[0-9A-F]{8}\r\n)*)"
    rb"\r\n")
UNHANDLED_EXIT_CODE = harness.UNHANDLED_EXIT_CODE


class EndOfInputInsideAskInteger(unittest.TestCase):
    """Once no further answer can come, AskInteger stops asking: run-time error 100."""

    # (label, input, what the dialogue writes before the report)
    CASES = [
        ("end of input at the age", b"Ada\n", NAME_PROMPT + AGE_PROMPT),
        ("end of input at the year", b"Ada\n30\n", NAME_PROMPT + AGE_PROMPT + YEAR_PROMPT),
        ("an empty line is still an answer", b"Ada\n\n",
         NAME_PROMPT + question(AGE_PROMPT, [b""])),
        ("a last line without a line break is still an answer", b"Ada\nthirty",
         NAME_PROMPT + question(AGE_PROMPT, [b"thirty"])),
        ("byte 26 at the age", b"Ada\n" + END_OF_INPUT_BYTE + b"30\n2024\n\n",
         NAME_PROMPT + AGE_PROMPT),
        ("byte 26 after a rejected answer", b"Ada\nthirty" + END_OF_INPUT_BYTE + b"\n30\n",
         NAME_PROMPT + question(AGE_PROMPT, [b"thirty"])),
        ("no input at all", b"", NAME_PROMPT + AGE_PROMPT),
    ]

    def test_asks_no_more_and_reports(self):
        for label, answers, dialogue in self.CASES:
            with self.subTest(label):
                result = run_bounded(answers)
                self.assertEqual(result.out[:len(dialogue)], dialogue)
                report = result.out[len(dialogue):]
                self.assertTrue(END_OF_INPUT_REPORT.fullmatch(report), report[:REPORT_SHOWN])
                self.assertEqual(result.err, b"")
                self.assertEqual(result.code, UNHANDLED_EXIT_CODE)

    def test_error_stands_in_ask_integer(self):
        result = run_bounded(b"Ada\n")
        match = END_OF_INPUT_REPORT.fullmatch(result.out[len(NAME_PROMPT + AGE_PROMPT):])
        self.assertIsNotNone(match, result.out[:REPORT_SHOWN])
        chain = re.findall(rb"[0-9A-F]{8}", match.group("chain"))
        addresses = [int(address, 16) for address in [match.group("address")] + chain]
        self.assertEqual(harness.routines("birthyear", addresses),
                         ["AskInteger", "GreetUser", "BirthYearProgram"])


REPORT_SHOWN = 300

# Far more than any report; a program that asks again and again at the end of input passes it
# within moments.
OUTPUT_LIMIT = 1 << 16


def run_bounded(answers):
    """harness.run for a program that may never stop writing: output beyond OUTPUT_LIMIT ends
    the run, and the result then holds what had arrived."""
    with tempfile.TemporaryFile() as feed, tempfile.TemporaryFile() as errors:
        feed.write(answers)
        feed.seek(0)
        process = subprocess.Popen(harness.command("birthyear"), stdin=feed,
                                   stdout=subprocess.PIPE, stderr=errors)
        out = b""
        while len(out) <= OUTPUT_LIMIT:
            chunk = process.stdout.read1(READ_CHUNK)
            if not chunk:
                break
            out += chunk
        if process.poll() is None and len(out) > OUTPUT_LIMIT:
            process.kill()
        code = process.wait(timeout=harness.TIMEOUT)
        process.stdout.close()
        errors.seek(0)
        return harness.Result(code, out, errors.read())


class Conversation:
    """A running dialogue on one output descriptor: waits for exact bytes, then answers."""

    def __init__(self, test, process, output_fd, answer):
        self.test, self.process, self.output_fd, self.answer = test, process, output_fd, answer
        self.seen = b""

    def expect(self, expected):
        """Reads until len(expected) bytes have arrived; they must be exactly `expected`."""
        received = b""
        while len(received) < len(expected):
            ready, _, _ = select.select([self.output_fd], [], [], PROMPT_WAIT_SECONDS)
            self.test.assertTrue(ready, f"waiting for {expected!r}, got only {received!r}")
            chunk = read_or_end(self.output_fd)
            self.test.assertTrue(chunk, f"output ended; waiting for {expected!r}, got {received!r}")
            received += chunk
        self.seen += received
        self.test.assertEqual(received, expected)

    def expect_end(self):
        """The program writes nothing more and ends."""
        rest = b""
        while True:
            ready, _, _ = select.select([self.output_fd], [], [], PROMPT_WAIT_SECONDS)
            self.test.assertTrue(ready, f"the program did not end; extra output {rest!r}")
            chunk = read_or_end(self.output_fd)
            if not chunk:
                break
            rest += chunk
        self.test.assertEqual(rest, b"")
        return self.process.wait(timeout=harness.TIMEOUT)


def read_or_end(fd):
    """One read; b"" at the end, which a terminal's master reports as EIO."""
    try:
        return os.read(fd, READ_CHUNK)
    except OSError:
        return b""


class InteractivePipes(unittest.TestCase):
    """Each answer is written only once its prompt is on the pipe: an unflushed prompt hangs."""

    def test_worked_example_answer_by_answer(self):
        process = subprocess.Popen(harness.command("birthyear"), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            def answer(line):
                process.stdin.write(line)
                process.stdin.flush()

            talk = Conversation(self, process, process.stdout.fileno(), answer)
            talk.expect(NAME_PROMPT)
            answer(b"Ada\n")
            talk.expect(AGE_PROMPT)
            answer(b"thirty\n")
            talk.expect(complaint(b"thirty") + AGE_PROMPT)
            answer(b"30\n")
            talk.expect(YEAR_PROMPT)
            answer(b"2024\n")
            talk.expect(greeting(b"Ada", b"1994") + PAUSE_PROMPT)
            answer(b"\n")
            code = talk.expect_end()
            self.assertEqual(talk.seen, WORKED_OUTPUT)
            self.assertEqual(process.stderr.read(), b"")
            self.assertEqual(code, 0)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            process.stdin.close()
            process.stdout.close()
            process.stderr.close()


@harness.native_only("a pseudo-terminal of this OS")
class Terminal(unittest.TestCase):
    """On a terminal the answers echo, so the screen shows the seven lines of the dialogue."""

    # The person presses Enter, which the terminal sends as CR and hands to the program as LF;
    # its echo is CR LF. The program's own CR LF goes through the terminal's LF-to-CR-LF output
    # mapping and arrives as CR CR LF, which shows the same on a screen.
    ENTER = b"\r"
    ECHOED_ENTER = b"\r\n"
    PROGRAM_LINE_END = b"\r\r\n"

    def test_worked_example_typed(self):
        master, slave = pty.openpty()
        self.use_standard_line_discipline(slave)
        process = subprocess.Popen(harness.command("birthyear"), stdin=slave, stdout=slave,
                                   stderr=slave, start_new_session=True)
        os.close(slave)
        try:
            def answer(line):
                os.write(master, line + self.ENTER)

            talk = Conversation(self, process, master, answer)
            talk.expect(NAME_PROMPT)
            for typed, reaction in [
                (b"Ada", AGE_PROMPT),
                (b"thirty", b"thirty" + NOT_AN_INTEGER + self.PROGRAM_LINE_END + AGE_PROMPT),
                (b"30", YEAR_PROMPT),
                (b"2024", GREETING_START + b"Ada" + GREETING_MIDDLE + b"1994"
                 + self.PROGRAM_LINE_END + PAUSE_PROMPT),
                (b"", b""),
            ]:
                answer(typed)
                talk.expect(typed + self.ECHOED_ENTER + reaction)
            code = talk.expect_end()
            self.assertEqual(screen_lines(talk.seen), harness.WORKED_SCREEN)
            self.assertEqual(code, 0)
        finally:
            if process.poll() is None:
                process.kill()
            process.wait()
            os.close(master)

    @staticmethod
    def use_standard_line_discipline(fd):
        """Line editing with echo, CR read as LF, LF written as CR LF: a person's terminal."""
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
        iflag = (iflag | termios.ICRNL) & ~(termios.INLCR | termios.IGNCR)
        oflag |= termios.OPOST | termios.ONLCR
        lflag |= termios.ICANON | termios.ECHO
        termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, ispeed, ospeed, cc])


def screen_lines(shown):
    """The lines a screen shows for `shown`: CR returns to the start of the line, LF starts a
    new one; the cursor's empty line after the last line break is not counted."""
    lines, line, column = [], [], 0
    for byte in shown:
        if byte == 0x0D:
            column = 0
        elif byte == 0x0A:
            lines.append(bytes(line).decode("latin-1"))
            line, column = [], 0
        else:
            line[column:column + 1] = [byte]
            column += 1
    if line:
        lines.append(bytes(line).decode("latin-1"))
    return lines


if __name__ == "__main__":
    unittest.main()
