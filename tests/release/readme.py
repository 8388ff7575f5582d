"""What the READMEs show, read back for the tests that run it: their code blocks, the example
session on a terminal, and a run of the program on a pseudo-terminal typed as a person types."""

import os
import pty
import re
import select
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import AGE_PROMPT, NAME_PROMPT, PAUSE_PROMPT, YEAR_PROMPT  # noqa: E402
from test_dialogue import Terminal, screen_lines  # noqa: E402

# A fence line: three backticks and the block's info string, empty for an example.
FENCE = re.compile(r"^```(\w*)$")
QUESTIONS = [prompt.decode() for prompt in (NAME_PROMPT, AGE_PROMPT, YEAR_PROMPT)]
TIMEOUT = 30


def fenced_blocks(text):
    """The fenced blocks of a Markdown text, each as (its info string, its text), every fence
    paired with the one that closes it."""
    blocks, info, lines = [], None, []
    for line in text.splitlines(keepends=True):
        fence = FENCE.match(line.rstrip("\n"))
        if info is None and fence:
            info, lines = fence.group(1), []
        elif info is not None and fence and not fence.group(1):
            blocks.append((info, "".join(lines)))
            info = None
        elif info is not None:
            lines.append(line)
    return blocks


def code_blocks(text):
    """The examples of a Markdown text: its fenced blocks with no info string, each as its
    text. A block fenced as ```text is a figure, which shows no command and no run."""
    return [block for info, block in fenced_blocks(text) if not info]


def example_session(text):
    """The lines of the example session: the block that starts with the name question."""
    return next(block for block in code_blocks(text)
                if block.startswith(QUESTIONS[0])).splitlines()


def command_example(text, command_start):
    """(command, output) of the block with a line "$ COMMAND" (or "> COMMAND") whose command
    starts with `command_start`: the output is what follows that line."""
    for block in code_blocks(text):
        lines = block.splitlines(keepends=True)
        for number, line in enumerate(lines):
            if line[:2] in ("$ ", "> ") and line[2:].startswith(command_start):
                return line[2:].rstrip("\n"), "".join(lines[number + 1:])
    raise LookupError(f"no example of {command_start}")


# The parts of a report example that move whenever the program's code does: a code address (8
# upper-case hexadecimal digits) and a source line number (after a source file's name and a
# colon). An example is compared with what the build writes with these taken as patterns, the
# routine names, files, texts and shape exactly; one address that the example shows twice must
# be one address in the output too.
ADDRESS = r"(?<![0-9A-Za-z])[0-9A-F]{8}(?![0-9A-Za-z])"
LINE_NUMBER = r"(?<=\.cpp:)[0-9]+|(?<=\.h:)[0-9]+"
MOVING = re.compile(f"(?P<address>{ADDRESS})|(?P<line>{LINE_NUMBER})")

# With this set in the environment, a report example whose form differs from what the build
# writes (other routines, texts or lines, not only other addresses and line numbers) is rewritten
# in the source file that holds it, instead of failing: run the release tests so after a change
# of the report's form, and commit what they wrote.
UPDATE_EXAMPLES = os.environ.get("BIRTHYEAR_UPDATE_EXAMPLES") == "1"


def example_pattern(shown):
    """The regular expression that an output matches when it is the example `shown` with other
    addresses and line numbers."""
    parts, groups, end = [], {}, 0
    for moving in MOVING.finditer(shown):
        parts.append(re.escape(shown[end:moving.start()]))
        end = moving.end()
        if moving.group("line"):
            parts.append("[0-9]+")
        elif moving.group() in groups:
            parts.append(f"(?P={groups[moving.group()]})")
        else:
            groups[moving.group()] = f"address{len(groups)}"
            parts.append(f"(?P<{groups[moving.group()]}>[0-9A-F]{{8}})")
    parts.append(re.escape(shown[end:]))
    return re.compile("".join(parts))


def check_command_example(test, text, source, command_start, written):
    """Asserts that the output shown after the command `command_start` in `text` is `written`,
    but for its addresses and line numbers; under UPDATE_EXAMPLES puts `written` in place of
    that output in the file `source`, the README or the template the text was made from."""
    _, shown = command_example(text, command_start)
    if example_pattern(shown).fullmatch(written):
        return
    if not UPDATE_EXAMPLES:
        test.fail(f"the report example of {source} is not what the build writes, addresses and "
                  f"line numbers aside (BIRTHYEAR_UPDATE_EXAMPLES=1 rewrites it):\n"
                  f"shown:\n{shown}written:\n{written}")
    with open(source, encoding="utf-8") as original:
        lines = original.read().splitlines(keepends=True)
    start = next(number for number, line in enumerate(lines)
                 if line[:2] in ("$ ", "> ") and line[2:].startswith(command_start))
    end = next(number for number in range(start + 1, len(lines)) if lines[number] == "```\n")
    lines[start + 1:end] = [written]
    with open(source, "w", encoding="utf-8") as rewritten:
        rewritten.write("".join(lines))


def as_shown(out):
    """The text of the bytes `out` as a document shows them: its CR LF line ends, which the
    program writes and the symbolizer keeps, written as the document's own."""
    return out.decode().replace("\r\n", "\n")


def typed_answers(session):
    """What the person types in `session`: the rest of each question's line, then Enter at the
    pause."""
    answers = [line[len(question):] for line in session for question in QUESTIONS
               if line.startswith(question)]
    return answers + [""]


def run_on_terminal(command, answers):
    """Runs `command` on a pseudo-terminal with a person's line discipline and types each
    answer once the program waits for one; returns (the lines the screen shows, exit code)."""
    master, slave = pty.openpty()
    Terminal.use_standard_line_discipline(slave)
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    shown = b""
    waits = (NAME_PROMPT, AGE_PROMPT, YEAR_PROMPT, PAUSE_PROMPT)
    deadline = time.monotonic() + TIMEOUT
    try:
        for answer in answers:
            while not any(shown.endswith(prompt) for prompt in waits):
                shown += _read(master, deadline)
            os.write(master, answer.encode() + b"\r")
            shown += _read(master, deadline)  # at least the echo
        while True:
            more = _read(master, deadline, at_end=True)
            if not more:
                break
            shown += more
        return screen_lines(shown), process.wait(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


def presses_to_end_input(command, answers):
    """Runs `command` on a pseudo-terminal with a person's line discipline, types `answers`
    (each with Enter), then presses the terminal's end-of-input key once at a time until the
    program writes something or ends; returns (the presses, the exit code or None while it
    runs). The next key goes in only once the program has finished the read that the last one
    ended and sits in its next read, as /proc shows, so that no press counts twice or not at
    all."""
    master, slave = pty.openpty()
    Terminal.use_standard_line_discipline(slave)
    end_key = bytes([termios.tcgetattr(slave)[6][termios.VEOF][0]])
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave,
                               start_new_session=True)
    os.close(slave)
    deadline = time.monotonic() + TIMEOUT

    def next_read(reads):
        """(read calls, write calls) once the program has made more than `reads` read calls
        and waits in the next one; None once it has ended."""
        while True:
            try:
                while select.select([master], [], [], 0)[0]:
                    os.read(master, 4096)  # the screen: not what is looked at here
            except OSError:  # EIO: no process has the terminal open any more
                pass
            if process.poll() is not None:
                return None
            try:
                # No call ended while it sat in the read: the counts are those of that moment.
                counts = _io_counts(process.pid)
                if (counts[0] > reads and _waits_for_input(process.pid)
                        and _io_counts(process.pid) == counts):
                    return counts
            except OSError:  # it ended between poll() and the look into /proc
                continue
            if time.monotonic() > deadline:
                raise TimeoutError("the program did not come to its next read")
            time.sleep(0.001)

    try:
        counts = next_read(-1)
        for answer in answers:
            os.write(master, answer + b"\r")
            counts = next_read(counts[0])
        presses = 0
        while True:
            os.write(master, end_key)
            presses += 1
            before, counts = counts, next_read(counts[0])
            if counts is None or counts[1] > before[1]:
                return presses, process.poll()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(master)


def _io_counts(pid):
    """(read calls, write calls) the process has made."""
    with open(f"/proc/{pid}/io", encoding="ascii") as counts:
        fields = dict(line.split(": ") for line in counts.read().splitlines())
    return int(fields["syscr"]), int(fields["syscw"])


def _waits_for_input(pid):
    """True while the process sits in a read of its standard input."""
    with open(f"/proc/{pid}/syscall", encoding="ascii") as call:
        return call.read().split()[:2] == ["0", "0x0"]  # read(), file descriptor 0


def _read(fd, deadline, at_end=False):
    """The next bytes the program shows; b"" once it has closed the terminal (at its end)."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise TimeoutError("the program showed nothing more")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                return os.read(fd, 4096)
            except OSError:  # EIO: no process has the terminal open any more
                if at_end:
                    return b""
                raise


# The documents of the repository whose examples the tests run, the user's README first; the
# packages' README and manual page are run on the packages (test_packages.py).
def documents(top):
    """The paths of the documents below `top`, relative to it."""
    docs = sorted(name for name in os.listdir(os.path.join(top, "docs")) if name.endswith(".md"))
    return ["README.md", "CONTRIBUTING.md"] + [os.path.join("docs", name) for name in docs]


# The kinds of example a document may show, each run by a test: the README's two commands (the
# first builds and runs the program in test_readme.py, CI runs the second), an example session
# (typed on a terminal, the screen compared) and a command with its output (run in a fresh clone,
# the output compared).
EXAMPLE_KINDS = ("commands", "session", "command")


def example_kind(document, number, block):
    """The kind of the fenced block `number` of `document`, or None for a block no test runs."""
    lines = block.splitlines()
    if document == "README.md" and number == 0:
        return "commands"
    if block.startswith(QUESTIONS[0]):
        return "session"
    prompts = [line for line in lines if line[:2] in ("$ ", "> ")]
    if lines and lines[0][:2] in ("$ ", "> ") and len(prompts) == 1:
        return "command"
    return None
