"""Start-up and shut-down end to end: exit codes, the order in which modules start and finish, a
shut-down entered again from a finish routine, and the shape of the built executable."""

import os
import struct
import unittest

from harness import BUILD_DIR, executable, native_only, run, run_traced

ELF_TYPE_EXEC = 2
PROGRAM_HEADER_INTERP = 3


def lines(*texts):
    return b"".join(text + b"\r\n" for text in texts)


def elf_facts(path):
    """(ELF type, program header types) of a 64- or 32-bit little-endian ELF file."""
    with open(path, "rb") as elf:
        header = elf.read(64)
        if header[:4] != b"\x7fELF":
            raise AssertionError(f"{path} is no ELF file")
        wide = header[4] == 2
        elf_type = struct.unpack_from("<H", header, 16)[0]
        if wide:
            ph_offset, = struct.unpack_from("<Q", header, 32)
            ph_size, ph_count = struct.unpack_from("<HH", header, 54)
        else:
            ph_offset, = struct.unpack_from("<I", header, 28)
            ph_size, ph_count = struct.unpack_from("<HH", header, 42)
        types = []
        for index in range(ph_count):
            elf.seek(ph_offset + index * ph_size)
            types.append(struct.unpack("<I", elf.read(4))[0])
    return elf_type, types


def configured_static():
    cache = os.path.join(BUILD_DIR, "CMakeCache.txt")
    with open(cache) as settings:
        return any(line.strip() == "BIRTHYEAR_STATIC:BOOL=ON" for line in settings)


class ExitCodes(unittest.TestCase):
    def test_normal_end_exits_0_and_shut_down_writes_nothing(self):
        result = run("modules_exit_code")
        self.assertEqual((result.code, result.out, result.err), (0, b"", b""))

    def test_end_with_a_code_exits_with_it(self):
        for code in (0, 3, 100, 217, 255):
            with self.subTest(code=code):
                result = run("modules_exit_code", b"", str(code))
                self.assertEqual((result.code, result.out, result.err), (code, b"", b""))

    def test_a_body_that_returns_ends_normally(self):
        result = run("modules_exit_code", b"", "return")
        self.assertEqual((result.code, result.out, result.err), (0, b"", b""))

    @native_only("Linux keeps the low 8 bits of an exit code; Windows keeps all 32")
    def test_linux_keeps_the_low_8_bits(self):
        # 259 and 65539 end as 3, 256 as 0, -1 (all bits set) as 255.
        for code, status in ((259, 3), (65539, 3), (256, 0), (-1, 255)):
            with self.subTest(code=code):
                self.assertEqual(run("modules_exit_code", b"", str(code)).code, status)

    @native_only("strace counts the writes of the native executable")
    def test_shut_down_makes_no_write(self):
        result, calls = run_traced("modules_exit_code")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(calls, [])


class ModuleOrder(unittest.TestCase):
    def test_modules_start_in_table_order_and_finish_in_reverse(self):
        # Module 4 has neither routine; every other finish routine writes its position.
        result = run("modules_order", b"", "full")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.out, lines(b"start 2", b"start 5", b"body, modules started: 5",
                                           b"finish 5", b"finish 3", b"finish 2", b"finish 1"))
        self.assertEqual(result.err, b"")

    def test_standard_shape_finishes_5_then_3(self):
        result = run("modules_order", b"", "standard")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.out, lines(b"body, modules started: 5", b"finish 5", b"finish 3"))

    @native_only("strace counts the writes of the native executable")
    def test_each_line_of_a_module_is_one_write(self):
        result, calls = run_traced("modules_order", b"", "full")
        self.assertEqual(result.code, 0, result)
        self.assertEqual([data for call, fd, data in calls if call == "write"],
                         [b"start 2\r\n", b"start 5\r\n", b"body, modules started: 5\r\n",
                          b"finish 5\r\n", b"finish 3\r\n", b"finish 2\r\n", b"finish 1\r\n"])

    def test_shut_down_entered_again_finishes_only_the_rest(self):
        # The body ends with code 3; module 4's finish routine ends with code 9. Modules 5 and 4
        # are not finished again, and the process ends inside the inner shut-down with 9.
        result = run("modules_reentry")
        self.assertEqual(result.code, 9, result)
        self.assertEqual(result.out, lines(b"finish 5", b"finish 4", b"finish 3", b"finish 2",
                                           b"finish 1"))
        self.assertEqual(result.err, b"")


@native_only("the ELF facts and this run are those of the native build")
class BuiltProgram(unittest.TestCase):
    def test_birthyear_is_static_and_not_position_independent(self):
        if not configured_static():
            self.skipTest("this build is configured without static linking")
        elf_type, program_headers = elf_facts(executable("birthyear"))
        self.assertEqual(elf_type, ELF_TYPE_EXEC)
        self.assertNotIn(PROGRAM_HEADER_INTERP, program_headers)

    def test_birthyear_ends_with_0(self):
        result = run("birthyear", b"Ann\n30\n2024\n\n")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.err, b"")


if __name__ == "__main__":
    unittest.main()
