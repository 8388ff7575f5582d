"""Checks that each floor writes byte for byte what birthyear writes, and ends the same way, on
every workload of bench/run. With --emulator, every program runs through it (wine for the
Windows build).

usage: floor_check.py [--emulator=COMMAND] BIRTHYEAR FLOOR...
"""

import filecmp
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workloads  # noqa: E402


def run(emulator, program, input_path, output_path):
    with open(input_path, "rb") as given, open(output_path, "wb") as written:
        return subprocess.run([*emulator, program], stdin=given, stdout=written,
                              timeout=120).returncode


def first_difference(path_a, path_b):
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        left, right = a.read(), b.read()
    offset = next((i for i, (x, y) in enumerate(zip(left, right)) if x != y),
                  min(len(left), len(right)))
    return (f"{len(left)} and {len(right)} bytes, first difference at byte {offset}: "
            f"{left[offset:offset + 40]!r} against {right[offset:offset + 40]!r}")


def main():
    arguments = sys.argv[1:]
    emulator = []
    if arguments and arguments[0].startswith("--emulator="):
        emulator = shlex.split(arguments.pop(0)[len("--emulator="):])
    if len(arguments) < 2:
        sys.exit(__doc__.strip())
    birthyear, floors = arguments[0], arguments[1:]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, input_path in workloads.write_workloads(scratch):
            ours = os.path.join(scratch, name + ".out")
            code = run(emulator, birthyear, input_path, ours)
            for index, floor in enumerate(floors):
                theirs = os.path.join(scratch, f"{name}.floor{index}")
                floor_code = run(emulator, floor, input_path, theirs)
                label = f"{name}, {os.path.basename(floor)}"
                if code != floor_code:
                    failures.append(f"{label}: exit codes {code} (birthyear), {floor_code}")
                if not filecmp.cmp(ours, theirs, shallow=False):
                    failures.append(f"{label}: outputs differ, {first_difference(ours, theirs)}")
            print(f"{name}: exit code {code}, {os.path.getsize(ours)} bytes")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
