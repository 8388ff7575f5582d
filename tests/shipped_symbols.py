"""Fails when the shipped executable carries a name of test code: tests reach the program's
insides through the scripted platform, link seams and test-only libraries, never through hooks
the program keeps for them.

Usage: shipped_symbols.py NM EXECUTABLE
"""

import re
import subprocess
import sys

# The names of test code, and of the program's insides that only tests read: those are inline in
# the program's headers, so that no copy of them is linked into the program.
TEST_HOOKS = re.compile(
    r"FailAllocations|LiveBlockCount|lsan|ForTest|fake_platform|TestHeap|Kernel32Seam"
    r"|NewestActiveException",
    re.IGNORECASE)


def main(nm, executable):
    symbols = subprocess.run([nm, "-C", executable], stdout=subprocess.PIPE, check=True,
                             text=True).stdout.splitlines()
    hooks = [line for line in symbols if TEST_HOOKS.search(line)]
    for line in hooks:
        print(f"{executable}: {line}")
    return 1 if hooks or not symbols else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
