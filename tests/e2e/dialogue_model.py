"""A small model of the console layer, the dialogue and the report: what the program must do with
the answers of the OS to each of its reads and writes. The tests that fail OS calls in turn (under
strace natively, through the kernel32 seam on Windows) judge every case against it: the exact
bytes that reach the OS, the report's lines, the exit code and the number of reads and writes.

A fault replaces the outcome of one call. Its `kind` is "error" (its `windows_code(call)` is the
Windows error code), "nothing" (0 bytes moved), "retried" (an errno the POSIX layer retries),
"short" (a write of which the OS took the first half) or "counted" (a write that the OS took
whole and reported one byte short of, which on a file or pipe is a short write).
"""

import re

from harness import (AGE_PROMPT, ANSWER_LIMIT, BUFFER_SIZE, NAME_PROMPT, PAUSE_PROMPT,
                     UNHANDLED_EXIT_CODE, YEAR_PROMPT, complaint, greeting)

BROKEN_PIPE = 109

# The class line of the report of each run-time error that a case can end with.
CLASS_LINES = {
    2: b"EInOutError : File not found",
    4: b"EInOutError : Too many open files",
    5: b"EInOutError : Access denied",
    6: b"EInOutError : Invalid file handle",
    8: b"Exception : Unknown Run-Time error : 008",
    100: b"EInOutError : Read past end of file",
    101: b"EInOutError : Disk Full",
    162: b"Exception : Unknown Run-Time error : 162",
    232: b"ENoThreadSupport : Threads not supported. Recompile program with thread driver.",
    995: b"Exception : Unknown Run-Time error : 995",
    1117: b"Exception : Unknown Run-Time error : 1117",
}


def io_result_of(code):
    """The I/O result of a failed OS call's Windows error code."""
    if 19 <= code <= 31:
        return code + 131
    return {32: 5, 112: 101, 145: 5, 183: 5}.get(code, code & 0xFFFF)


class WindowsFault:
    """A fault of a Windows call: its kind, and for an error its Windows error code."""

    def __init__(self, kind, code=0):
        self.kind, self.code = kind, code

    def windows_code(self, call):
        return self.code


class Injection:
    """The model's view of one injected fault: the `site`-th "read" or "write" (1-based) meets
    `fault`, once or, when `onward`, on every such call from there on."""

    def __init__(self, call, site, fault, onward):
        self.call, self.site, self.fault, self.onward = call, site, fault, onward

    def fault_for(self, call, number):
        reached = number == self.site or (self.onward and number > self.site)
        return self.fault if call == self.call and reached else None


class Injections:
    """Several injections at once: the first that names the call gives its fault."""

    def __init__(self, injections):
        self.injections = injections

    def fault_for(self, call, number):
        for injection in self.injections:
            fault = injection.fault_for(call, number)
            if fault is not None:
                return fault
        return None


class Raised(Exception):
    def __init__(self, number, chain):
        super().__init__(number)
        self.number, self.chain = number, chain


class ModelOs:
    """The OS as the model sees it: real reads take the next piece of input, and the injection
    replaces the outcome of the calls it names: its `fault_for(call, number)` gives the fault of
    the `number`-th "read" or "write" (counted from 1), or None."""

    def __init__(self, source, injection):
        self.source, self.injection = source, injection
        self.reads = self.writes = 0
        self.received = bytearray()

    def fault(self, call, number):
        return self.injection.fault_for(call, number) if self.injection else None

    def read(self):
        """(bytes, Windows error code) of one read."""
        self.reads += 1
        fault = self.fault("read", self.reads)
        if fault is None:
            return self.source.take(), 0
        if fault.kind == "retried":
            self.reads += 1
            return self.source.take(), 0
        if fault.kind == "nothing":
            return b"", 0
        return b"", fault.windows_code("read")

    def write(self, data):
        """True when the OS took every byte."""
        self.writes += 1
        fault = self.fault("write", self.writes)
        if fault is not None and fault.kind == "retried":
            self.writes += 1
            fault = None
        if fault is None:
            self.received += data
            return True
        self.received += data[:{"short": len(data) // 2, "counted": len(data)}.get(fault.kind, 0)]
        return False


class LinesOneByOne:
    """A pipe fed one line at a time: each read takes one line, then the end of input."""

    def __init__(self, lines):
        self.lines = list(lines)

    def take(self):
        return self.lines.pop(0) if self.lines else b""


class WholeFile:
    """A file: each read takes up to BUFFER_SIZE bytes from the current offset."""

    def __init__(self, data):
        self.data = data

    def take(self):
        piece, self.data = self.data[:BUFFER_SIZE], self.data[BUFFER_SIZE:]
        return piece


class ModelConsole:
    """Standard input's buffer and the I/O result, by the rules of line input."""

    def __init__(self, os_):
        self.os = os_
        self.buffer, self.pos, self.io_result = b"", 0, 0

    def used_up(self):
        return self.pos >= len(self.buffer)

    def refill(self):
        self.buffer, error = self.os.read()
        self.pos = 0
        if error not in (0, BROKEN_PIPE):
            self.io_result = io_result_of(error)

    def at_terminator(self):
        return self.buffer[self.pos] in b"\n\r\x1a"

    def readable(self):
        if self.io_result:
            return False
        if self.used_up():
            self.refill()
        return True

    def read_text(self):
        """(answer, met the end of input)."""
        if not self.readable():
            return b"", False
        text = b""
        while True:
            if self.used_up():
                self.refill()
                if self.used_up():
                    return text, True
            while not self.used_up() and len(text) < ANSWER_LIMIT and not self.at_terminator():
                text += self.buffer[self.pos:self.pos + 1]
                self.pos += 1
            if not self.used_up() and self.at_terminator():
                return text, self.buffer[self.pos] == 26
            if len(text) == ANSWER_LIMIT:
                return text, False

    def skip_line_end(self):
        if not self.readable() or self.used_up() or self.buffer[self.pos] == 26:
            return
        while True:
            c = self.buffer[self.pos]
            self.pos += 1
            if c == 10:
                return
            if self.used_up():
                self.refill()
                if self.used_up():
                    return
            if self.buffer[self.pos] == 26:
                return
            if c == 13:
                if self.buffer[self.pos] == 10:
                    self.pos += 1
                return

    def write(self, data, chain):
        if not self.os.write(data):
            raise Raised(101, chain)

    def check(self, chain):
        if self.io_result:
            number, self.io_result = self.io_result, 0
            raise Raised(number, chain)


BODY = ["BirthYearProgram"]
GREET = ["GreetUser"] + BODY
ASK_INTEGER = ["AskInteger"] + GREET


def ask_text(console, prompt, caller):
    chain = ["AskText"] + caller
    console.write(prompt, chain)
    answer, met_end = console.read_text()
    console.check(chain)
    console.skip_line_end()
    console.check(chain)
    return answer, met_end


def ask_integer(console, prompt):
    answer, met_end = ask_text(console, prompt, ASK_INTEGER)
    while not answer.isdigit():
        if not answer and met_end:
            raise Raised(100, ASK_INTEGER)
        console.write(complaint(answer), ASK_INTEGER)
        answer, met_end = ask_text(console, prompt, ASK_INTEGER)
    return int(answer)


def model_dialogue(console):
    """The worked example's dialogue; the answers are decimal numbers or no numbers at all."""
    name, _ = ask_text(console, NAME_PROMPT, GREET)
    age = ask_integer(console, AGE_PROMPT)
    year = ask_integer(console, YEAR_PROMPT)
    console.write(greeting(name, str(year - age).encode()), GREET)
    ask_text(console, PAUSE_PROMPT, GREET)


# Stands for one hexadecimal digit of an address in the report's lines.
DIGIT = b"\0"
ADDRESS = DIGIT * 8


class Expected:
    """What a case must give: the dialogue's bytes, the report (its raise, the part of its lines
    that the OS took), the exit code and the count of reads and writes."""

    def __init__(self, source, injection):
        os_ = ModelOs(source, injection)
        self.raised = None
        try:
            model_dialogue(ModelConsole(os_))
            self.code = 0
        except Raised as raised:
            self.raised, self.code = raised, UNHANDLED_EXIT_CODE
        self.dialogue = bytes(os_.received)
        if self.raised:
            # One write per line; a report whose stream fails ends the program at once, since
            # reporting that failure on the same stream would fail in turn.
            for line in self.report_lines():
                if not os_.write(line):
                    break
        self.report = bytes(os_.received[len(self.dialogue):])
        self.reads, self.writes = os_.reads, os_.writes

    def report_lines(self):
        """The lines of the report, each address as ADDRESS."""
        return ([b"An unhandled exception occurred at $" + ADDRESS + b" :\r\n",
                 CLASS_LINES[self.raised.number] + b"\r\n"]
                + [b"  $" + ADDRESS + b"\r\n"] * len(self.raised.chain) + [b"\r\n"])

    def report_pattern(self):
        """The report's bytes that reached the OS, every whole address captured: the raise's
        address twice (the first line and the first of the chain), then the callers'."""
        pieces = re.split(b"(" + DIGIT + b"+)", self.report)
        return b"".join(b"([0-9A-F]{8})" if piece == ADDRESS
                        else b"[0-9A-F]{%d}" % len(piece) if piece.startswith(DIGIT)
                        else re.escape(piece) for piece in pieces)

    def output_problems(self, out, routines_of):
        """What the whole output `out` of a run does not hold of the model: the dialogue's bytes,
        then the report's, whose addresses `routines_of` (a tuple of addresses -> routine names)
        must name the chain of the raise. Empty when it holds."""
        if out[:len(self.dialogue)] != self.dialogue:
            return [f"dialogue {out!r}, expected {self.dialogue!r}"]
        report = out[len(self.dialogue):]
        match = re.fullmatch(self.report_pattern(), report)
        if not match:
            return [f"report {report!r}, expected {self.report_pattern()!r}"]
        addresses = [int(a, 16) for a in match.groups()]
        if not addresses:
            return []
        if len(addresses) >= 2:
            if addresses[0] != addresses[1]:
                return [f"report {report!r} names two places of the raise"]
            del addresses[0]
        named, chain = routines_of(tuple(addresses)), self.raised.chain[:len(addresses)]
        return [] if named == chain else [f"report names {named}, expected {chain}"]
