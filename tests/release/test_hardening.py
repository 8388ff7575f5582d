"""The packaged programs are hardened as the distributions build them, beside the fixed image base
that keeps the addresses of a report the same from run to run; the Windows program imports
only what it calls, from kernel32 and msvcrt, and its header names the oldest Windows that has
all of it."""

import re
import subprocess
import tempfile
import unittest

from packages import LINUX, MINGW_OBJDUMP, WINDOWS

# A routine of the program's own with a local array: -fstack-protector-strong gives it a canary.
PROTECTED_ROUTINE = "_Z10AskIntegerRK9ShortText"

# What the Windows program imports from kernel32: its own calls, and those of the C run-time's
# start-up and of libgcc's thread-local storage and locks on the win32 thread model, all there
# since Windows XP. A call added to this list needs the oldest Windows that has it in the
# header's subsystem version (CMakeLists.txt).
KERNEL32_IMPORTS = {
    "CloseHandle", "CreateSemaphoreW", "DeleteCriticalSection", "EnterCriticalSection",
    "ExitProcess", "FreeLibrary", "GetConsoleMode", "GetConsoleOutputCP", "GetCurrentProcess",
    "GetCurrentProcessId", "GetCurrentThreadId", "GetLastError", "GetModuleHandleA",
    "GetModuleHandleW", "GetProcAddress", "GetStartupInfoA", "GetStdHandle",
    "GetSystemTimeAsFileTime", "GetTickCount", "InitializeCriticalSection", "IsDBCSLeadByteEx",
    "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryW", "MultiByteToWideChar",
    "QueryPerformanceCounter", "ReadFile", "ReleaseSemaphore", "SetLastError",
    "SetUnhandledExceptionFilter", "Sleep", "TerminateProcess", "TlsAlloc", "TlsFree",
    "TlsGetValue", "TlsSetValue", "VirtualProtect", "VirtualQuery", "WaitForSingleObject",
    "WideCharToMultiByte", "WriteFile"}
WINDOWS_XP = (5, 1)
NX_COMPAT = 0x0100
TERMINAL_SERVER_AWARE = 0x8000
DYNAMIC_BASE = 0x0040


def output(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def calls_stack_check(objdump, program, routine, check):
    """Whether `routine` of `program` calls the stack protector's failure routine `check`."""
    code = output(objdump, "--no-show-raw-insn", f"--disassemble={routine}", program)
    return re.search(rf"\bcall\s+[0-9a-f]+ <{check}>", code) is not None


class Unpacked(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.linux = f"{LINUX.unpack(cls.scratch.name)}/{LINUX.program}"
        cls.windows = f"{WINDOWS.unpack(cls.scratch.name)}/{WINDOWS.program}"

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()


class LinuxHardening(Unpacked):
    def segments(self):
        """(type, virtual address, memory size, flags) of each program header."""
        return [(fields[0], int(fields[2], 16), int(fields[5], 16), " ".join(fields[6:-1]))
                for fields in (line.split() for line in output("readelf", "-lW", self.linux)
                               .splitlines()) if len(fields) >= 8 and fields[1].startswith("0x")]

    def test_relocations_read_only_after_start_up_the_irelative_slots_among_them(self):
        relro = [(start, start + size) for kind, start, size, _ in self.segments()
                 if kind == "GNU_RELRO"]
        self.assertEqual(len(relro), 1)
        slots = [int(line.split()[0], 16) for line in output("readelf", "-rW", self.linux)
                 .splitlines() if "R_X86_64_IRELATIVE" in line]
        self.assertTrue(slots)
        outside = [hex(slot) for slot in slots if not relro[0][0] <= slot < relro[0][1]]
        self.assertEqual(outside, [], "IRELATIVE slots that stay writable")

    def test_no_segment_writable_and_executable_and_a_fixed_base(self):
        segments = self.segments()
        self.assertEqual([s for s in segments if "W" in s[3] and "E" in s[3]], [])
        self.assertEqual([s[3] for s in segments if s[0] == "GNU_STACK"], ["RW"])
        self.assertIn("EXEC (Executable file)", output("readelf", "-hW", self.linux))

    def test_stack_protector_in_the_programs_own_code(self):
        self.assertTrue(calls_stack_check("objdump", LINUX.built, PROTECTED_ROUTINE,
                                          "__stack_chk_fail"))


class WindowsHardening(Unpacked):
    def header(self):
        return output(MINGW_OBJDUMP, "-p", self.windows)

    def test_nx_and_terminal_server_aware_at_a_fixed_base_with_no_link_time(self):
        header = self.header()
        characteristics = int(re.search(r"DllCharacteristics\s+([0-9a-f]+)", header)[1], 16)
        self.assertEqual(characteristics & (NX_COMPAT | TERMINAL_SERVER_AWARE | DYNAMIC_BASE),
                         NX_COMPAT | TERMINAL_SERVER_AWARE)
        self.assertIn("Time/Date\t\tThu Jan  1 00:00:00 1970", header)

    def test_imports_only_its_calls_from_kernel32_and_msvcrt(self):
        imports, dll = {}, None
        for line in self.header().splitlines():
            named = re.match(r"\s*DLL Name: (\S+)", line)
            function = re.match(r"\s+[0-9a-f]+\s+\d+\s+(\w+)$", line)
            if named:
                dll = named[1].lower()
                imports[dll] = set()
            elif function and dll:
                imports[dll].add(function[1])
        self.assertEqual(sorted(imports), ["kernel32.dll", "msvcrt.dll"])
        self.assertEqual(imports["kernel32.dll"], KERNEL32_IMPORTS)

    def test_subsystem_version_of_windows_xp(self):
        header = self.header()
        version = tuple(int(re.search(rf"{part}SubsystemVersion\s+(\d+)", header)[1])
                        for part in ("Major", "Minor"))
        self.assertEqual(version, WINDOWS_XP)

    def test_stack_protector_in_the_programs_own_code(self):
        self.assertTrue(calls_stack_check(MINGW_OBJDUMP, WINDOWS.built, "_" + PROTECTED_ROUTINE,
                                          "___stack_chk_fail"))


if __name__ == "__main__":
    unittest.main()
