"""birthyear against its floor (bench/floor.c) on the workloads of bench/workloads.py, measured
from outside: the wall-time ratio of runs taken in turn with its interval beside the floor's
against itself (bench/intervals.py), the read and write calls, the instructions (callgrind) and
the peak memory of both. Prints one table and returns what does not hold: the floor must write
the same bytes, end the same way and make the same calls, and the time ratios must meet their
goals.

Then, on the worked example alone, birthyear against the same dialogue written plainly on the C
library (bench/bare_c.c): what a program that starts through the C library costs at the least.
"""

import filecmp
import os
import shutil
import statistics
import tempfile
import textwrap
from dataclasses import dataclass

import intervals
import process_measures
import workloads

# Runs of each program per workload, taken in turn and starting with each program equally often,
# so that a slow moment of the machine falls on both sides of a ratio. The worked example is
# over in a millisecond: it needs many runs for a steady median. The longer workloads need fewer,
# but on a busy machine the median of a handful still strays a tenth from that of many.
ROUNDS = {"worked_example": 61}
DEFAULT_ROUNDS = 31
REFERENCE_WORKLOAD = "worked_example"  # the one whose calls strace lists one by one

# What birthyear may cost beyond its floor: {workload: the median wall-time ratio}. Wall time is
# what a user feels; the instruction counts are printed beside it as figures. Every workload must
# also stay under the peak memory below and make the floor's reads and writes.
GOALS = {
    "rejected_1_char": 1.05,
    "rejected_300_chars": 1.05,
}
# The worked example against the same dialogue on the C library, which starts through it.
START_UP_GOAL = 1.10
PEAK_LIMIT_KIB = 1024


@dataclass
class Side:
    code: int = 0
    peak_kib: int = 0
    instructions: int = 0
    reads: int = 0
    writes: int = 0
    median_seconds: float = 0.0


@dataclass
class Row:
    name: str
    ours: Side
    floor: Side
    pairs: intervals.Pairs


def copies_in(programs, scratch):
    """Copies of the programs, each written whole in one go, to measure in their place. How an
    executable's file was written shows in the time it takes to start: a byte-identical copy of
    the linker's output started about a tenth faster than the output itself on these machines.
    Measured as such copies, both sides of a ratio start from files written the same way."""
    folder = os.path.join(scratch, "programs")
    os.mkdir(folder)
    return [shutil.copy(program, folder) for program in programs]


def _count_instructions(programs, inputs, scratch):
    """{(program, workload): instructions}, every callgrind run at once, before any timing."""
    started = {}
    for program in programs:
        for name, path in inputs:
            out_file = os.path.join(scratch, f"callgrind.{os.path.basename(program)}.{name}")
            started[(program, name)] = (
                process_measures.start_instruction_count(program, path, out_file), out_file)
    return {key: process_measures.instruction_count(*run) for key, run in started.items()}


def _timed_rounds(ours, floor, path, rounds, problems, name):
    counts = {}

    def run(program):
        result = process_measures.timed_run(program, path)
        seen = counts.setdefault(program, (result.reads, result.writes))
        if seen != (result.reads, result.writes):
            problems.append(f"{name}: {os.path.basename(program)} made {result.reads} reads and "
                            f"{result.writes} writes in one run, {seen} in another")
        return result.seconds

    return intervals.taken_in_turn(ours, floor, run, rounds), counts


def _measure(ours, floor, name, path, scratch, problems):
    sides = {ours: Side(), floor: Side()}
    outputs = {}
    for program, side in sides.items():
        outputs[program] = os.path.join(scratch, os.path.basename(program) + ".out")
        side.code, side.peak_kib = process_measures.peak_memory_run(program, path,
                                                                     outputs[program])
    if not filecmp.cmp(outputs[ours], outputs[floor], shallow=False):
        problems.append(f"{name}: {os.path.basename(floor)} writes other bytes than birthyear")
    if sides[ours].code != sides[floor].code:
        problems.append(f"{name}: exit codes {sides[ours].code} and {sides[floor].code}"
                        f" ({os.path.basename(floor)})")
    for output in outputs.values():
        os.remove(output)
    pairs, counts = _timed_rounds(ours, floor, path, ROUNDS.get(name, DEFAULT_ROUNDS), problems,
                                  name)
    for program, side in sides.items():
        side.median_seconds = statistics.median(pairs.seconds[program])
        side.reads, side.writes = counts[program]
    return Row(name, sides[ours], sides[floor], pairs)


def _reference_calls(ours, floor, path, scratch, problems):
    """The calls of both on the reference workload, by strace: those on standard input and
    output must be the same calls with the same sizes; returns the other read and write calls
    each program makes, {program: [(call, descriptor, bytes)]}."""
    others = {}
    dialogue = {}
    for program in (ours, floor):
        calls = process_measures.traced_calls(program, path, os.path.join(scratch, "trace"))
        dialogue[program] = [c for c in calls if (c[0], c[1]) in (("read", 0), ("write", 1))]
        others[program] = [c for c in calls if (c[0], c[1]) not in (("read", 0), ("write", 1))]
    if dialogue[ours] != dialogue[floor]:
        problems.append(f"{REFERENCE_WORKLOAD}: the calls on standard input and output differ:"
                        f" {dialogue[ours]} against {dialogue[floor]}")
    return others


def _check_counts(rows, others, ours, floor, problems):
    """Beyond the reference workload strace would take minutes, so the kernel's counts stand in:
    they must differ by the start-up calls that strace found, and by nothing else."""
    extra_reads = (sum(c[0] == "read" for c in others[ours]) -
                   sum(c[0] == "read" for c in others[floor]))
    extra_writes = (sum(c[0] == "write" for c in others[ours]) -
                    sum(c[0] == "write" for c in others[floor]))
    for row in rows:
        if (row.ours.reads - row.floor.reads, row.ours.writes - row.floor.writes) != (
                extra_reads, extra_writes):
            problems.append(f"{row.name}: {row.ours.reads} reads and {row.ours.writes} writes"
                            f" against the floor's {row.floor.reads} and {row.floor.writes}")


def _check_goals(rows, problems):
    for row in rows:
        if row.ours.peak_kib >= PEAK_LIMIT_KIB:
            problems.append(f"{row.name}: peak memory {row.ours.peak_kib} KiB, the goal is under"
                            f" {PEAK_LIMIT_KIB} KiB")
        if row.name not in GOALS:
            continue
        check_time_goal(row.name, row.pairs, GOALS[row.name], problems)


def check_time_goal(name, pairs, goal, problems):
    ratio = statistics.median(pairs.ratios)
    if ratio > goal:
        problems.append(f"{name}: time ratio {intervals.text(pairs.ratios)}, the"
                        f" goal is {goal:.2f}")


def _goal(row):
    return f"{GOALS[row.name]:.2f}" if row.name in GOALS else ""


def _pair(a, b, width):
    return f"{f'{a}/{b}':>{width}}"


def _per_line(row, reference):
    if row is reference:
        return ""
    return _pair(round((row.ours.instructions - reference.ours.instructions) /
                       workloads.REJECTED_LINES),
                 round((row.floor.instructions - reference.floor.instructions) /
                       workloads.REJECTED_LINES), 0)


def _notes(rows, others, ours):
    rounds = ", ".join(f"{ROUNDS.get(row.name, DEFAULT_ROUNDS)} ({row.name})" for row in rows)
    start_up = ", ".join(f"a {call} of descriptor {fd} ({size} bytes)"
                         for call, fd, size in others[ours]) or "nothing"
    notes = {
        "time ratio": "the median of the ratios of the two programs' wall times, from the spawn "
                      "to the exit, over rounds that run birthyear once and the floor twice in "
                      "turning order, with its 95 % interval; floor/floor: the same of the floor's "
                      f"two runs, the noise band of the run. Rounds: {rounds}. ms: the median time"
                      " of one run.",
        "reads, writes": "the read and write calls as the kernel counts them for the process "
                         "(/proc/PID/io), the two reads the kernel makes of the executable "
                         "when it starts it included. On the worked example strace finds the calls on standard "
                         "input and output the same in order and size; beyond them birthyear "
                         f"makes {start_up}.",
        "Ir": "callgrind's instruction count from the first instruction to the exit; Ir/line: "
              "the instructions a workload takes beyond the worked example, per rejected line.",
        "peak KiB": "the largest resident memory of the process, read at its exit.",
        "goal": "the largest median time ratio bench/run accepts; every workload"
                f" also stays under {PEAK_LIMIT_KIB} KiB at its peak and makes the floor's"
                " reads and writes.",
    }
    for label, text in notes.items():
        print(textwrap.fill(text, 100, initial_indent=f"{label}: ", subsequent_indent="  "))


def _print_table(rows, others, ours):
    reference = next(row for row in rows if row.name == REFERENCE_WORKLOAD)
    header = (f"{'workload':19} {'time ratio (95 %)':>21} {'floor/floor (95 %)':>21}"
              f" {'ms b/f':>12} {'reads b/f':>13}"
              f" {'writes b/f':>13} {'Ir b/f':>19} {'Ir ratio':>8} {'Ir/line b/f':>11}"
              f" {'peak KiB b/f':>12} {'goal':>5}")
    print("birthyear (b) against its floor (f: bench/floor.c), standard output to /dev/null")
    print(header)
    print("-" * len(header))
    for row in rows:
        b, f = row.ours, row.floor
        print(f"{row.name:19} {intervals.text(row.pairs.ratios):>21}"
              f" {intervals.text(row.pairs.noise):>21}"
              f" {_pair(f'{b.median_seconds * 1e3:.1f}', f'{f.median_seconds * 1e3:.1f}', 12)}"
              f" {_pair(b.reads, f.reads, 13)} {_pair(b.writes, f.writes, 13)}"
              f" {_pair(b.instructions, f.instructions, 19)}"
              f" {b.instructions / f.instructions:8.2f} {_per_line(row, reference):>11}"
              f" {_pair(b.peak_kib, f.peak_kib, 12)} {_goal(row):>5}")
    print()
    _notes(rows, others, ours)


def compare_with_floor(ours, floor):
    """Measures, prints the table and returns the list of what does not hold."""
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        ours, floor = copies_in((ours, floor), scratch)
        inputs = workloads.write_workloads(scratch)
        instructions = _count_instructions((ours, floor), inputs, scratch)
        others = _reference_calls(ours, floor, dict(inputs)[REFERENCE_WORKLOAD], scratch,
                                  problems)
        rows = [_measure(ours, floor, name, path, scratch, problems) for name, path in inputs]
    for row in rows:
        row.ours.instructions = instructions[(ours, row.name)]
        row.floor.instructions = instructions[(floor, row.name)]
    _check_counts(rows, others, ours, floor, problems)
    _check_goals(rows, problems)
    _print_table(rows, others, ours)
    return problems


def compare_with_bare_c(ours, bare):
    """Measures the worked example of both, prints the second table and returns the list of what
    does not hold: the bare program must write the same bytes and end the same way."""
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        ours, bare = copies_in((ours, bare), scratch)
        path = dict(workloads.write_workloads(scratch))[REFERENCE_WORKLOAD]
        instructions = _count_instructions((ours, bare), [(REFERENCE_WORKLOAD, path)], scratch)
        row = _measure(ours, bare, REFERENCE_WORKLOAD, path, scratch, problems)
    row.ours.instructions = instructions[(ours, REFERENCE_WORKLOAD)]
    row.floor.instructions = instructions[(bare, REFERENCE_WORKLOAD)]
    b, c = row.ours, row.floor
    check_time_goal(f"{REFERENCE_WORKLOAD} against the C library", row.pairs, START_UP_GOAL,
                    problems)
    header = (f"{'workload':19} {'time ratio (95 %)':>21} {'c/c (95 %)':>21} {'ms b/c':>12}"
              f" {'Ir b/c':>13} {'Ir ratio':>8} {'peak KiB b/c':>12} {'goal':>5}")
    print("\nbirthyear (b) against the dialogue on the C library (c: bench/bare_c.c), static both")
    print(header)
    print("-" * len(header))
    print(f"{row.name:19} {intervals.text(row.pairs.ratios):>21} {intervals.text(row.pairs.noise):>21}"
          f" {_pair(f'{b.median_seconds * 1e3:.1f}', f'{c.median_seconds * 1e3:.1f}', 12)}"
          f" {_pair(b.instructions, c.instructions, 13)} {b.instructions / c.instructions:8.2f}"
          f" {_pair(b.peak_kib, c.peak_kib, 12)} {START_UP_GOAL:5.2f}")
    print("The columns are those of the table above.")
    return problems
