"""Runs the built executables as children, the way a user or a script would.

The build directory, the emulator (wine for a cross build) and the executable suffix come from
the environment that CTest sets; run a module by hand with the same variables.
"""

import os
import re
import shlex
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ.get("BIRTHYEAR_BUILD_DIR", os.path.join("..", "..", "build", "default"))
EMULATOR = shlex.split(os.environ.get("BIRTHYEAR_EMULATOR", ""))
EXE_SUFFIX = os.environ.get("BIRTHYEAR_EXE_SUFFIX", "")
ADDR2LINE = os.environ.get("BIRTHYEAR_ADDR2LINE") or "addr2line"
CROSS = bool(EMULATOR)
SANITIZED = os.environ.get("BIRTHYEAR_SANITIZE", "OFF") == "ON"
TIMEOUT = 60


# The dialogue's own texts, as the design fixes them: the one place the tests write them (the
# program's C++ tests and the benchmarks take the program's own, dialogue/dialogue_texts.h).
NAME_PROMPT = b"Please enter your name: "
AGE_PROMPT = b"How old are you this year? : "
YEAR_PROMPT = b"What year is it? : "
PAUSE_PROMPT = b"Press Enter to continue"
NOT_AN_INTEGER = b" is not an integer."
GREETING_START = b"Hello "
GREETING_MIDDLE = b", you were born in "
LINE_END = b"\r\n"
END_OF_INPUT_BYTE = b"\x1a"

# The sizes the design fixes: a stream's buffer, which is the most one OS read asks for and one
# OS write takes, and the characters of an answer that count (the rest of its line is dropped).
BUFFER_SIZE = 256
ANSWER_LIMIT = 255


def greeting(name, birth_year):
    """The greeting line, with its line end."""
    return GREETING_START + name + GREETING_MIDDLE + birth_year + LINE_END


def complaint(answer):
    """What the program writes back for an answer that is not an integer, with its line end."""
    return answer + NOT_AN_INTEGER + LINE_END


# The worked example of the README, and its whole output when nothing echoes the answers.
WORKED_INPUT = b"Ada\nthirty\n30\n2024\n\n"
WORKED_OUTPUT = (NAME_PROMPT + AGE_PROMPT + complaint(b"thirty") + AGE_PROMPT + YEAR_PROMPT
                 + greeting(b"Ada", b"1994") + PAUSE_PROMPT)
# The same on a terminal, which echoes each answer with its Enter: the lines of the screen.
WORKED_SCREEN = [line.decode() for line in (
    NAME_PROMPT + b"Ada",
    AGE_PROMPT + b"thirty",
    b"thirty" + NOT_AN_INTEGER,
    AGE_PROMPT + b"30",
    YEAR_PROMPT + b"2024",
    greeting(b"Ada", b"1994")[:-len(LINE_END)],
    PAUSE_PROMPT,
)]


def _run_error_numbers():
    """The named numbers of the program's run-time error header, the one place they are
    defined: {"kUnhandledExitCode": 217, ...}."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "base",
                          "run_error_numbers.h")
    with open(header, encoding="utf-8") as text:
        return {name: int(value) for name, value in re.findall(
            r"inline constexpr std::u?int\d+_t (k\w+) = (\d+);", text.read())}


RUN_ERROR_NUMBERS = _run_error_numbers()
UNHANDLED_EXIT_CODE = RUN_ERROR_NUMBERS["kUnhandledExitCode"]


def executable(name):
    """The path of the program `birthyear` or of a test program under programs/."""
    if name == "birthyear":
        path = os.path.join(BUILD_DIR, name + EXE_SUFFIX)
    else:
        path = os.path.join(BUILD_DIR, "programs", name + EXE_SUFFIX)
    return os.path.abspath(path)


def windows_path(path):
    """The path of a file of this machine as a Windows program under wine names it (drive Z:)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def command(name, *args):
    return EMULATOR + [executable(name), *args]


class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return f"Result(code={self.code}, out={self.out!r}, err={self.err!r})"


def run(name, stdin=b"", *args, stdout=None, stderr=None):
    """Runs the program with `stdin` (bytes, or an open file) and returns its exit code and
    output. `stdout`/`stderr` may name an open file to use instead of a pipe."""
    feed = stdin if isinstance(stdin, (bytes, bytearray)) else None
    process = subprocess.run(
        command(name, *args),
        input=feed,
        stdin=None if feed is not None else stdin,
        stdout=stdout if stdout is not None else subprocess.PIPE,
        stderr=stderr if stderr is not None else subprocess.PIPE,
        timeout=TIMEOUT,
    )
    return Result(process.returncode, process.stdout, process.stderr)


def run_traced(name, stdin=b"", *args, stdout=None):
    """Runs the program natively under strace and returns (result, calls), where calls lists
    ("read"|"write", descriptor, bytes) for every read of descriptor 0 and write of 1 and 2.
    `stdout` may name an open file (or descriptor) to use instead of a pipe."""
    # LeakSanitizer cannot stop the world under a tracer.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    with tempfile.TemporaryDirectory() as scratch:
        trace = os.path.join(scratch, "trace")
        process = subprocess.run(
            ["strace", "-qq", "-e", "trace=read,write", "-e", "signal=none", "-xx", "-s", "65536",
             "-o", trace, executable(name), *args],
            input=stdin, stdout=stdout if stdout is not None else subprocess.PIPE,
            stderr=subprocess.PIPE, env=env, timeout=TIMEOUT)
        calls = []
        with open(trace) as lines:
            for line in lines:
                calls.extend(_parse_call(line))
    return Result(process.returncode, process.stdout, process.stderr), calls


def _parse_call(line):
    name, _, rest = line.partition("(")
    if name not in ("read", "write"):
        return []
    fd_text, _, rest = rest.partition(", ")
    fd = int(fd_text)
    if (name == "read" and fd != 0) or (name == "write" and fd not in (1, 2)):
        return []
    quoted = rest[rest.index('"') + 1:rest.rindex('"')] if '"' in rest else ""
    result = int(line.rsplit("= ", 1)[1].split()[0])
    data = bytes.fromhex(quoted.replace("\\x", ""))
    if name == "read":
        data = data[:max(result, 0)]
    return [(name, fd, data)]


def routines(name, addresses, first_is_exact=False):
    """The routine whose code holds each address (integers) of the program `name`, demangled and
    without its parameter list. Every address but an exact first one (a faulting instruction) is
    a return point and is looked up one byte back, since a call that never returns can be the last
    instruction of its routine. Of the inlined routines that addr2line -i names, innermost first,
    the last is the routine the code belongs to. The host c++filt demangles: the mingw addr2line
    and c++filt take the "_" of "_Z" for the PE symbol prefix and then cannot."""
    looked_up = [a if i == 0 and first_is_exact else a - 1 for i, a in enumerate(addresses)]
    output = subprocess.run(
        [ADDR2LINE, "-a", "-f", "-i", "-e", executable(name)] + [f"{a:#x}" for a in looked_up],
        stdout=subprocess.PIPE, check=True, text=True).stdout.splitlines()
    outermost = []
    function_line = False
    for line in output:
        if line.startswith("0x"):
            outermost.append(None)
            function_line = True
            continue
        if function_line:
            outermost[-1] = line
        function_line = not function_line
    names = subprocess.run(["c++filt"], input="\n".join(outermost), stdout=subprocess.PIPE,
                           check=True, text=True).stdout.splitlines()
    return [without_parameters(n) for n in names]


def without_parameters(name):
    """A demangled name without its parameter list: "(anonymous namespace)::F(int)" gives
    "(anonymous namespace)::F"."""
    if not name.endswith(")"):
        return name
    depth = 0
    for i in range(len(name) - 1, -1, -1):
        depth += {")": 1, "(": -1}.get(name[i], 0)
        if depth == 0:
            return name[:i]
    return name


def native_only(reason):
    """Skips a test on the cross build, saying why."""
    return unittest.skipIf(CROSS, reason)


# ---- Reading reports: the patterns, the routines and the instructions at their addresses ----

PLAIN_ADDRESS = rb"\$([0-9A-F]{8})\r\n"

# The chain below every fault of fault_kinds: the faulting routine's caller, the body, and the
# return point in RunProgram.
FAULT_CHAIN = ["RunFault", "Body", "RunProgram"]


def report_pattern(number, chain_lines):
    """The whole plain report: its first line, the error address again, `chain_lines` backtrace
    lines and an empty line, every line ended with CR LF."""
    return re.compile(
        b"Runtime error " + str(number).encode() + b" at " + PLAIN_ADDRESS
        + rb"  \$\1\r\n" + (rb"  " + PLAIN_ADDRESS) * chain_lines + rb"\r\n")


def tool(name):
    """A binutils tool of the same toolchain as ADDR2LINE."""
    folder, base = os.path.split(ADDR2LINE)
    return os.path.join(folder, base.replace("addr2line", name))


def bare_routines(program, addresses, first_is_exact):
    """The bare routine names of the report addresses (hexadecimal digits)."""
    values = [int(address.decode(), 16) for address in addresses]
    return [bare_name(name) for name in routines(program, values, first_is_exact)]


def bare_name(name):
    """`(anonymous namespace)::Recurse(int) [clone .isra.0]` -> `Recurse`."""
    return name.split("(anonymous namespace)::")[-1].split("(")[0].split("::")[-1]


def instruction(program, address):
    """The mnemonic and operands of the instruction at `address` (hexadecimal digits)."""
    start = int(address.decode(), 16)
    output = subprocess.run(
        [tool("objdump"), "-d", "--no-show-raw-insn", f"--start-address={start:#x}",
         f"--stop-address={start + 16:#x}", executable(program)],
        stdout=subprocess.PIPE, check=True, text=True).stdout
    for line in output.splitlines():
        match = re.match(r"\s*([0-9a-f]+):\s+(.*)", line)
        if match and int(match.group(1), 16) == start:
            return match.group(2).strip()
    return None
