"""The inputs on which bench/run compares birthyear with its floor, and on which the floor test
checks that both write the same bytes. Each is a whole standard input, from the name to the
pause line; `python3 bench/workloads.py FOLDER` writes them there as NAME.in.
"""

import os
import sys

REJECTED_LINES = 200_000
LONG_ANSWER_LENGTH = 300  # longer than the 255 characters an answer keeps: the rest is skipped


def _rejected_then_valid(answer):
    return b"Ada\n" + (answer + b"\n") * REJECTED_LINES + b"30\n2024\n\n"


# name -> the input, in the order of the table.
WORKLOADS = {
    "worked_example": lambda: b"Ada\nthirty\n30\n2024\n\n",
    "rejected_1_char": lambda: _rejected_then_valid(b"x"),
    "rejected_300_chars": lambda: _rejected_then_valid(b"x" * LONG_ANSWER_LENGTH),
}


def write_workloads(folder):
    """Writes every workload into `folder`; returns [(name, path)] in table order."""
    paths = []
    for name, make in WORKLOADS.items():
        path = os.path.join(folder, name + ".in")
        with open(path, "wb") as out:
            out.write(make())
        paths.append((name, path))
    return paths


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: workloads.py FOLDER")
    for _, written in write_workloads(sys.argv[1]):
        print(written)
