"""The Windows program on wine's console: a terminal made for it (a tmux pane of its own), with
the answers typed key by key and the screen read back as a person sees it.

Run from a terminal, wine gives a program a console, and its three standard handles are console
handles. The tests check the screen of the worked example and of rejected answers, that the
console layer finds a console behind standard output when a write reports fewer bytes than it
was given (through the kernel32 seam of birthyear_failing_kernel32), and what ends input on this
console: under wine neither Ctrl+Z (its line editing takes the key, and Enter then gives an empty
line) nor Ctrl+C, which ends the program with exit code 0 and no report.
"""

import os
import shlex
import subprocess
import tempfile
import time
import unittest

import harness
from harness import AGE_PROMPT, NAME_PROMPT, NOT_AN_INTEGER, PAUSE_PROMPT, YEAR_PROMPT

WINDOWS = harness.EXE_SUFFIX == ".exe"
WIDTH, HEIGHT = 100, 30
# How long a screen may take to show what the program writes; a wine run takes a second or so
# to start when the wine server is cold.
SCREEN_WAIT_SECONDS = 30
POLL_SECONDS = 0.05
PROGRAM_EXIT = "[exit {}]"  # the shell's line after the program, with the low 8 bits it saw
# The worked example's greeting as the screen shows it.
GREETING_LINE = harness.greeting(b"Ada", b"1994").decode().rstrip()


def prompt(text):
    """A prompt as the screen shows it: the blank after the colon is not kept at a line end."""
    return text.decode().rstrip()


class WineConsole:
    """A tmux server of its own, with one pane of WIDTH x HEIGHT that runs `command` under bash,
    which then writes PROGRAM_EXIT with the command's exit status. (bash, which waits out a
    Ctrl+C that reaches it with its command; dash ends on it.)"""

    def __init__(self, test, command, env=None):
        self.test = test
        self.scratch = tempfile.TemporaryDirectory()
        self.socket = os.path.join(self.scratch.name, "tmux")
        line = " ".join(shlex.quote(word) for word in command)
        exports = " ".join(f"{name}={shlex.quote(value)}" for name, value in (env or {}).items())
        shell = f"{exports} {line}; echo \"{PROGRAM_EXIT.format('$?')}\"; exec sleep 600"
        self.before_keys = None
        self.tmux("new-session", "-d", "-x", str(WIDTH), "-y", str(HEIGHT), "bash", "-c", shell)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True,
                              timeout=harness.TIMEOUT).stdout.decode("latin-1")

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=harness.TIMEOUT)
        self.scratch.cleanup()

    def screen(self):
        """The pane's lines, without the empty ones at its end."""
        lines = [line.rstrip() for line in self.tmux("capture-pane", "-p").splitlines()]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def wait_for(self, last_line):
        """Waits until the screen's last line is `last_line` on a screen other than the one seen
        before the last keys were typed; returns the screen. (The line awaited after a key is
        often the one shown before it: the same prompt again after an empty or a rejected
        answer.)"""
        deadline = time.monotonic() + SCREEN_WAIT_SECONDS
        while True:
            lines = self.screen()
            if lines and lines[-1] == last_line and lines != self.before_keys:
                self.before_keys = None
                return lines
            if time.monotonic() > deadline:
                self.test.fail(f"the screen never ended with {last_line!r} after the keys "
                               f"typed on {self.before_keys}: {lines}")
            time.sleep(POLL_SECONDS)

    def type(self, text, *keys):
        """Types `text` as it stands, then the named keys (Enter by default)."""
        self.before_keys = self.screen()
        if text:
            self.tmux("send-keys", "-l", text)
        self.tmux("send-keys", *(keys or ("Enter",)))

    def converse(self, steps):
        """Each step: waits for the line the screen must end with, then types the answer."""
        for last_line, answer in steps:
            self.wait_for(last_line)
            self.type(answer)


@unittest.skipUnless(WINDOWS, "the Windows build only")
class Console(unittest.TestCase):
    # What wine's console gives as the mode of an output handle: processed output and line wrap.
    OUTPUT_MODE = 0x3

    def open(self, *command, env=None):
        console = WineConsole(self, harness.command(*command), env)
        self.addCleanup(console.close)
        return console

    def from_windows_parent(self):
        """birthyear run by the Windows parent, which hands it the console's handles and then
        writes the whole exit code on the console."""
        return self.open("parent", "--stdin=inherit", "..\\birthyear")

    def test_worked_example(self):
        console = self.from_windows_parent()
        console.converse([(prompt(NAME_PROMPT), "Ada"),
                          (prompt(AGE_PROMPT), "thirty"),
                          (prompt(AGE_PROMPT), "30"),
                          (prompt(YEAR_PROMPT), "2024"),
                          (prompt(PAUSE_PROMPT), "")])
        self.assertEqual(console.wait_for(PROGRAM_EXIT.format(0)),
                         harness.WORKED_SCREEN + ["exit code 0", PROGRAM_EXIT.format(0)])

    def test_rejected_answers(self):
        # An empty answer, one with a blank inside and one longer than the console's width,
        # which the console wraps; the year in base 2.
        long_answer = "9" * (WIDTH + 20)
        console = self.from_windows_parent()
        console.converse([(prompt(NAME_PROMPT), "Ada"),
                          (prompt(AGE_PROMPT), ""),
                          (prompt(AGE_PROMPT), "3 0"),
                          (prompt(AGE_PROMPT), "30"),
                          (prompt(YEAR_PROMPT), long_answer),
                          (prompt(YEAR_PROMPT), "%11111101000"),
                          (prompt(PAUSE_PROMPT), "")])
        typed_long = YEAR_PROMPT.decode() + long_answer
        rejected_long = long_answer + NOT_AN_INTEGER.decode()
        self.assertEqual(console.wait_for(PROGRAM_EXIT.format(0)), [
            NAME_PROMPT.decode() + "Ada",
            prompt(AGE_PROMPT),
            NOT_AN_INTEGER.decode(),
            AGE_PROMPT.decode() + "3 0",
            "3 0" + NOT_AN_INTEGER.decode(),
            AGE_PROMPT.decode() + "30",
            typed_long[:WIDTH], typed_long[WIDTH:],
            rejected_long[:WIDTH], rejected_long[WIDTH:],
            YEAR_PROMPT.decode() + "%11111101000",
            GREETING_LINE,
            prompt(PAUSE_PROMPT),
            "exit code 0",
            PROGRAM_EXIT.format(0),
        ])

    def traced_greeting_reported_short(self, *parent_options):
        """The worked example on the seam's build, with the greeting's write reported one byte
        short, run by the Windows parent with `parent_options` where there are any; the console
        once the answers are typed, and the trace."""
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        trace = os.path.join(scratch.name, "trace")
        greeting_write = 6  # the prompts of the name and the age twice, the complaint, the year's
        program = "birthyear_failing_kernel32"
        command = ("parent", "--stdin=inherit", *parent_options, program) if parent_options \
            else (program,)
        console = self.open(*command, env={
            "BIRTHYEAR_KERNEL32_TRACE": harness.windows_path(trace),
            "BIRTHYEAR_KERNEL32_FAIL": f"WriteFile:{greeting_write}:counted"})
        console.converse([(prompt(NAME_PROMPT), "Ada"),
                          (prompt(AGE_PROMPT), "thirty"),
                          (prompt(AGE_PROMPT), "30"),
                          (prompt(YEAR_PROMPT), "2024")])
        return console, trace

    def test_a_short_count_is_checked_against_the_console(self):
        # The console layer asks whether the handle is a console, and the console's code page:
        # 437 here, in which a short count is a failed write (101).
        console, trace = self.traced_greeting_reported_short()
        screen = console.wait_for(PROGRAM_EXIT.format(harness.UNHANDLED_EXIT_CODE))
        self.assertEqual(screen[5], GREETING_LINE)
        self.assertRegex(screen[6], r"^An unhandled exception occurred at \$[0-9A-F]{8} :$")
        self.assertEqual(screen[7], "EInOutError : Disk Full")
        self.assert_output_queried(trace, 437)

    def test_a_short_count_on_a_utf8_console_is_a_whole_write(self):
        # The Windows parent puts the console that it shares with the program in code page
        # 65001, and the console layer finds that code page there. Wine's WriteFile counts
        # bytes, so the seam gives the short count.
        console, trace = self.traced_greeting_reported_short("--output-code-page=65001")
        console.wait_for(prompt(PAUSE_PROMPT))
        console.type("")
        self.assertEqual(console.wait_for(PROGRAM_EXIT.format(0))[5:],
                         [GREETING_LINE, prompt(PAUSE_PROMPT),
                          "exit code 0", PROGRAM_EXIT.format(0)])
        self.assert_output_queried(trace, 65001)

    def assert_output_queried(self, trace, code_page):
        """The console layer asked once whether standard output is a console and once for the
        console's code page, which was `code_page`."""
        with open(trace) as lines:
            queries = [line.split() for line in lines if line.startswith("GetConsole")]
        self.assertEqual(queries, [["GetConsoleMode", "1", "ok", str(self.OUTPUT_MODE)],
                                   ["GetConsoleOutputCP", "1", "ok", str(code_page)]])

    def test_ctrl_z_gives_an_empty_line(self):
        # On Windows a line that begins with Ctrl+Z ends the input, and the age would be
        # reported as read past the end. Wine's line editing takes the key.
        console = self.from_windows_parent()
        console.converse([(prompt(NAME_PROMPT), "Ada")])
        console.wait_for(prompt(AGE_PROMPT))
        console.type("", "C-z", "Enter")
        self.assertEqual(console.wait_for(prompt(AGE_PROMPT))[1:],
                         [prompt(AGE_PROMPT), NOT_AN_INTEGER.decode(), prompt(AGE_PROMPT)])

    def test_ctrl_c_ends_the_program_with_no_report(self):
        # Windows ends a console program on Ctrl+C with 0xC000013A; wine ends it with 0. The
        # shell's line follows the prompt, which no line break ends.
        console = self.open("birthyear")
        console.wait_for(prompt(NAME_PROMPT))
        console.type("", "C-c")
        ended = NAME_PROMPT.decode() + PROGRAM_EXIT.format(0)
        self.assertEqual(console.wait_for(ended), [ended])


if __name__ == "__main__":
    unittest.main()
