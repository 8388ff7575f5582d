"""What only the Windows build shows: the executable's own shape, exit codes with all 32 bits as
a Windows parent sees them, the standard handles a Windows parent can give (pipes, one whose
writer or reader goes, files, the NUL device, null, invalid and closed handles), and fault
reports read against the 32-bit code.

A Windows parent is the test program `parent` (programs/win32/): it runs a child with the
standard handles its options name, within a time limit, and reports the child's exit code on its
standard error."""

import os
import re
import struct
import subprocess
import tempfile
import unittest

import harness
from dialogue_model import Expected, Injection, WholeFile, WindowsFault
from harness import (FAULT_CHAIN, NAME_PROMPT, WORKED_INPUT, WORKED_OUTPUT, bare_routines,
                     instruction, report_pattern)

WINDOWS = harness.EXE_SUFFIX == ".exe"
windows_only = unittest.skipUnless(WINDOWS, "the Windows build only")

PE_MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
SUBSYSTEM_CONSOLE = 3
DYNAMIC_BASE = 0x40
STACK_RESERVE = 16 << 20
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
ALL_32_BITS = 0xFFFFFFFF
LOW_8_BITS = 0xFF
BIRTHYEAR = "..\\birthyear"  # as the parent names it: one folder above the test programs
INVALID_HANDLE = WindowsFault("error", 6)  # what Windows fails a call on a missing handle with
CHILD_TIME_LIMIT = 10  # seconds; a child's start under wine takes well under one

# Where the PE32 format keeps what the test reads.
PE_HEADER_POINTER = 0x3C        # in the DOS header
COFF_HEADER = 4                 # after the "PE\0\0" signature; the optional header follows it
OPTIONAL_HEADER = COFF_HEADER + 20
SUBSYSTEM_FIELDS = 68           # subsystem, DLL characteristics, stack reserve
IMPORT_DIRECTORY_ENTRY = 96 + 8  # the second data directory
SECTION_HEADER_SIZE = 40
SECTION_SPAN = 8                # virtual size, address, raw size, raw offset
IMPORT_DESCRIPTOR_SIZE = 20
IMPORT_NAME = 12                # the DLL name's address in a descriptor


def pe_facts(path):
    """Machine, optional-header magic, subsystem, DLL characteristics, stack reserve and the
    names of the imported DLLs of a PE32 file."""
    with open(path, "rb") as image:
        data = image.read()
    pe = struct.unpack_from("<I", data, PE_HEADER_POINTER)[0]
    if data[pe:pe + COFF_HEADER] != b"PE\0\0":
        raise AssertionError(f"{path} is no PE file")
    machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data,
                                                                     pe + COFF_HEADER)
    optional = pe + OPTIONAL_HEADER
    magic = struct.unpack_from("<H", data, optional)[0]
    subsystem, dll_characteristics, stack_reserve = struct.unpack_from(
        "<HHI", data, optional + SUBSYSTEM_FIELDS)
    import_rva = struct.unpack_from("<I", data, optional + IMPORT_DIRECTORY_ENTRY)[0]
    section_table = optional + optional_size
    spans = [struct.unpack_from("<IIII", data,
                                section_table + SECTION_HEADER_SIZE * index + SECTION_SPAN)
             for index in range(sections)]

    def offset(rva):
        for size, address, _, raw in spans:
            if address <= rva < address + size:
                return raw + rva - address
        raise AssertionError(f"RVA {rva:#x} lies in no section")

    dlls = set()
    descriptor = offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, descriptor + IMPORT_NAME)[0]
        if name_rva == 0:
            break
        name = data[offset(name_rva):data.index(b"\0", offset(name_rva))]
        dlls.add(name.decode().lower())
        descriptor += IMPORT_DESCRIPTOR_SIZE
    return machine, magic, subsystem, dll_characteristics, stack_reserve, dlls


def from_windows_parent(child, stdin=b"", *args, child_stderr=b"", options=()):
    """Runs `child` (relative to the test programs' folder) from the Windows parent, with the
    parent's `options`; returns the child's standard output and its exit code as the parent saw
    it. The child's standard error must match the pattern `child_stderr` (bytes)."""
    result = harness.run("parent", stdin, *options, child, *args)
    err, _, code = result.err.rpartition(b"exit code ")
    if result.code != 0 or not re.fullmatch(child_stderr, err) or not code.endswith(b"\r\n"):
        raise AssertionError(f"the parent failed: {result}")
    return result.out, int(code)


@windows_only
class Executable(unittest.TestCase):
    def test_birthyear_is_a_static_32_bit_console_program_at_a_fixed_base(self):
        machine, magic, subsystem, characteristics, stack_reserve, dlls = pe_facts(
            harness.executable("birthyear"))
        self.assertEqual((machine, magic, subsystem), (PE_MACHINE_I386, PE32_MAGIC,
                                                       SUBSYSTEM_CONSOLE))
        self.assertEqual(characteristics & DYNAMIC_BASE, 0)  # code addresses stay put
        self.assertEqual(stack_reserve, STACK_RESERVE)
        self.assertEqual(dlls, SYSTEM_DLLS)  # no compiler run-time DLL to ship


@windows_only
class FullExitCode(unittest.TestCase):
    def test_end_program_with_code_keeps_all_32_bits(self):
        # A direct run under wine shows only the low 8 bits, and a code whose low byte is 0 as 1.
        for code in (0, 217, 65536, 65539, 305419896, 2147483647, -1, -2147483648):
            with self.subTest(code=code):
                out, seen = from_windows_parent("modules_exit_code", b"", str(code))
                self.assertEqual((out, seen), (b"", code & ALL_32_BITS))


@windows_only
class WindowsPipeInput(unittest.TestCase):
    """A Windows pipe whose writer has gone fails the read with the broken-pipe code (109): the
    dialogue must read that as the end of input, exactly as the end of a file."""

    PROMPTS = harness.NAME_PROMPT + harness.AGE_PROMPT + harness.YEAR_PROMPT

    def test_pause_after_the_last_answer_meets_the_end(self):
        out, code = from_windows_parent(BIRTHYEAR, b"Ada\n30\n2024\n")
        self.assertEqual(code, 0)
        self.assertEqual(out, self.PROMPTS + harness.greeting(b"Ada", b"1994") +
                         harness.PAUSE_PROMPT)

    def test_same_run_as_on_a_pipe_of_this_os(self):
        for stdin in (b"", b"Ada\n", b"Ada\n30\n", b"Ada\nthirty\n30\n2024\n\n"):
            with self.subTest(stdin=stdin):
                direct = harness.run("birthyear", stdin)
                out, code = from_windows_parent(BIRTHYEAR, stdin)
                self.assertEqual(out, direct.out)
                self.assertEqual(code & LOW_8_BITS, direct.code)


@windows_only
class WindowsParentHandles(unittest.TestCase):
    """The worked example with each standard handle that a Windows parent can give. A handle that
    is missing (null, INVALID_HANDLE_VALUE or closed) fails every call on it with the invalid
    handle code: standard input's first read ends the dialogue with its report, standard output's
    first write with a report that cannot be written, and standard error is never used."""

    def run_worked_example(self, *options):
        return from_windows_parent(BIRTHYEAR, WORKED_INPUT, options=options)

    def assert_output(self, out, code, expected):
        self.assertEqual(code, expected.code)
        self.assertTrue(out.startswith(expected.dialogue), out)
        self.assertRegex(out[len(expected.dialogue):], b"^" + expected.report_pattern() + b"$")

    def test_a_missing_standard_handle(self):
        no_input = Expected(WholeFile(WORKED_INPUT), Injection("read", 1, INVALID_HANDLE, True))
        for how in ("null", "invalid", "closed"):
            with self.subTest(how):
                out, code = self.run_worked_example(f"--stdin={how}")
                self.assert_output(out, code, no_input)
                self.assertEqual(self.run_worked_example(f"--stdout={how}"),
                                 (b"", harness.UNHANDLED_EXIT_CODE))
                self.assertEqual(self.run_worked_example(f"--stderr={how}"), (WORKED_OUTPUT, 0))

    def test_the_nul_device(self):
        # It reads as an empty file and takes every write.
        out, code = self.run_worked_example("--stdin=nul")
        self.assert_output(out, code, Expected(WholeFile(b""), None))
        self.assertEqual(self.run_worked_example("--stdout=nul"), (b"", 0))

    def test_files_opened_by_the_parent(self):
        with tempfile.TemporaryDirectory() as scratch:
            answers, output = (os.path.join(scratch, name) for name in ("answers", "output"))
            with open(answers, "wb") as file:
                file.write(WORKED_INPUT)
            read_from, write_to = harness.windows_path(answers), harness.windows_path(output)
            self.assertEqual(self.run_worked_example(f"--stdin=file={read_from}",
                                                     f"--stdout=file={write_to}"), (b"", 0))
            with open(output, "rb") as file:
                self.assertEqual(file.read(), WORKED_OUTPUT)

    def test_pipes_one_line_per_read(self):
        self.assertEqual(self.run_worked_example("--stdin=lines", "--stdout=pipe"),
                         (WORKED_OUTPUT, 0))

    def test_output_pipe_whose_reader_goes_while_an_answer_is_awaited(self):
        # The parent closes its end once the first prompt is through; the next prompt then
        # fails, and so does the report of that failure, which ends the program with nothing
        # more written.
        self.assertEqual(self.run_worked_example("--stdout=pipe",
                                                 f"--close-output-after={len(NAME_PROMPT)}"),
                         (NAME_PROMPT, harness.UNHANDLED_EXIT_CODE))

    def test_a_child_past_the_time_limit_is_ended(self):
        # The limit counts from the child's creation, and the child must have written its first
        # prompt by then: CHILD_TIME_LIMIT leaves room for a wine start on a loaded machine. The
        # two cases wait out their limits side by side.
        cases = {
            # The child's standard input is this test's pipe, which stays open: the dialogue
            # waits for a name while the parent waits for the child's end.
            "waiting for the child's end": (["--stdin=inherit"], False),
            # The parent waits for more output than the dialogue writes before it asks for a
            # name, and feeds the name (none, here) only after that output: each waits for the
            # other.
            "copying the child's output": (["--stdout=pipe", "--close-output-after=1000"], True),
        }
        processes = {}
        for case, (options, close_input) in cases.items():
            processes[case] = subprocess.Popen(
                harness.command("parent", *options, f"--timeout={CHILD_TIME_LIMIT}", BIRTHYEAR),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.addCleanup(processes[case].__exit__, None, None, None)
            if close_input:
                processes[case].stdin.close()
        for case, process in processes.items():
            with self.subTest(case):
                code = process.wait(timeout=harness.TIMEOUT)
                out, err = process.stdout.read(), process.stderr.read()
                self.assertEqual((code, out), (1, NAME_PROMPT))
                self.assertRegex(err, rb"^parent: the child's run within "
                                 + str(CHILD_TIME_LIMIT).encode() + rb" s failed with 1460\r\n$")


@windows_only
class FaultReports(unittest.TestCase):
    """The plain report of each fault names the faulting instruction of the 32-bit code first.
    Wine reports wbinvd as an access violation where Windows says privileged instruction, so
    that row of fault_kinds is left out."""

    FAULTS = [
        ("divide", 200, r"idivl?\s+%ecx", "DivideByZero"),
        ("null_write", 216, r"movl\s+\$(0x)?1,\s*\(%e..\)", "WriteThroughNull"),
        ("invalid_opcode", 216, r"ud2", "InvalidOpcode"),
        ("breakpoint", 255, r"int3", "Breakpoint"),
        ("privileged", 218, r"hlt", "PrivilegedInstruction"),
        # Wine names the division itself (the x87 unit's last instruction); Linux names the
        # wait that delivered the exception.
        ("x87_divide", 200, r"fdivs|f?wait", "X87DivideByZero"),
        # A single step stops after the instruction it steps over, and is named there.
        ("single_step", 255, r"call", "SingleStep"),
    ]

    def test_report_starts_at_the_faulting_instruction(self):
        for kind, number, expected_instruction, routine in self.FAULTS:
            with self.subTest(kind):
                result = harness.run("fault_kinds", b"", kind)
                self.assertEqual((result.code, result.err), (number, b""), result)
                match = report_pattern(number, len(FAULT_CHAIN)).fullmatch(result.out)
                self.assertIsNotNone(match, result)
                addresses = list(match.groups())
                self.assertRegex(instruction("fault_kinds", addresses[0]), expected_instruction)
                self.assertEqual(bare_routines("fault_kinds", addresses, first_is_exact=True), [routine] + FAULT_CHAIN)

    def test_stack_overflow_reports_the_recursion(self):
        result = harness.run("fault_kinds", b"", "recursion")
        match = report_pattern(202, 9).fullmatch(result.out)
        self.assertIsNotNone(match, result)
        self.assertEqual(set(bare_routines("fault_kinds", match.groups(), first_is_exact=True)), {"Recurse"})

    def test_faults_that_never_reach_the_entry_end_the_program(self):
        # Sixteen faults are let through to their entry, which faults again; the seventeenth
        # ends the process with the faults' run-time error, not with the exception code that
        # Windows would give a fault left to it.
        out, code = from_windows_parent("fault_storm")
        self.assertEqual(out, b"entered\r\n" * 16)
        self.assertEqual(code, 216)


if __name__ == "__main__":
    unittest.main()
