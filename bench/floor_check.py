"""Checks that the floor writes byte for byte what birthyear writes, and ends the same way, on
every workload of bench/run.

usage: floor_check.py BIRTHYEAR FLOOR
"""

import filecmp
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workloads  # noqa: E402


def run(program, input_path, output_path):
    with open(input_path, "rb") as given, open(output_path, "wb") as written:
        return subprocess.run([program], stdin=given, stdout=written, timeout=120).returncode


def first_difference(path_a, path_b):
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        left, right = a.read(), b.read()
    offset = next((i for i, (x, y) in enumerate(zip(left, right)) if x != y),
                  min(len(left), len(right)))
    return (f"{len(left)} and {len(right)} bytes, first difference at byte {offset}: "
            f"{left[offset:offset + 40]!r} against {right[offset:offset + 40]!r}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    birthyear, floor = sys.argv[1:]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, input_path in workloads.write_workloads(scratch):
            ours, theirs = (os.path.join(scratch, name + suffix) for suffix in (".out", ".floor"))
            codes = run(birthyear, input_path, ours), run(floor, input_path, theirs)
            if codes[0] != codes[1]:
                failures.append(f"{name}: exit codes {codes[0]} (birthyear), {codes[1]} (floor)")
            if not filecmp.cmp(ours, theirs, shallow=False):
                failures.append(f"{name}: outputs differ, {first_difference(ours, theirs)}")
            print(f"{name}: exit code {codes[0]}, {os.path.getsize(ours)} bytes")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
