"""birthyear.exe against its Windows floor (bench/floor.c on kernel32, with an entry of its own)
under wine, on the workloads of bench/workloads.py, and on the worked example against the same
dialogue through the C run-time's start-up: the wall-time ratios with their intervals beside the
floor's against itself (bench/intervals.py), measured as on Linux. Wine shows no instruction
counts and no peak memory of the program alone; the calls come from its relay trace
(bench/relay_calls.py) on the worked example: the program's ReadFile and WriteFile calls must be
the floor's, and from its first prompt to its last write it may make no other call.
"""

import filecmp
import os
import statistics
import tempfile
import textwrap

import floor_table
import intervals
import process_measures
import relay_calls
import workloads

DIALOGUE_CALLS = {"ReadFile", "WriteFile"}


def _check_outputs(launcher, programs, inputs, scratch, problems):
    for name, path in inputs:
        outputs = []
        for program in programs:
            out = os.path.join(scratch, f"{os.path.basename(program)}.{name}.out")
            code = process_measures.run_to_file(program, path, out, launcher)
            outputs.append((program, out, code))
        ours, ours_out, ours_code = outputs[0]
        for program, out, code in outputs[1:]:
            if code != ours_code or not filecmp.cmp(ours_out, out, shallow=False):
                problems.append(f"{name}: {os.path.basename(program)} does not write what"
                                f" {os.path.basename(ours)} writes or ends another way")


def _check_calls(launcher, ours, floor, path, problems):
    """The relay trace of the worked example: returns {program: calls before the first prompt}."""
    relay_calls.prepare_prefix(launcher.prefix)
    traced = {p: relay_calls.traced_calls(launcher.prefix, p, path) for p in (ours, floor)}
    dialogue = {p: [c[1] for c in calls if c[1] in DIALOGUE_CALLS] for p, calls in traced.items()}
    if dialogue[ours] != dialogue[floor]:
        problems.append("worked_example: the ReadFile and WriteFile calls differ from the floor's")
    calls = traced[ours]
    start = len(relay_calls.before_first_write(calls))
    end = max(i for i, call in enumerate(calls) if call[1] in DIALOGUE_CALLS) + 1
    extra = sorted({f"{dll}.{routine}" for dll, routine in calls[start:end]
                    if routine not in DIALOGUE_CALLS})
    if extra:
        problems.append(f"worked_example: during the dialogue birthyear.exe calls {extra}")
    counts = {p: len(relay_calls.before_first_write(c)) for p, c in traced.items()}
    return counts, [routine for _, routine in calls[end:]]


def _row(name, pairs, ours, floor, goal):
    middle = f"{statistics.median(pairs.seconds[ours]) * 1e3:.1f}"
    base = f"{statistics.median(pairs.seconds[floor]) * 1e3:.1f}"
    goal_text = f"{goal:.2f}" if goal is not None else ""
    return (f"{name:19} {intervals.text(pairs.ratios):>21} {intervals.text(pairs.noise):>21}"
            f" {f'{middle}/{base}':>12} {goal_text:>5}")


def compare_under_wine(ours, floor, start_up_floor, prefix):
    """Measures, prints the Windows tables and returns the list of what does not hold."""
    problems = []
    launcher = process_measures.WineLauncher(prefix)
    launcher.start()
    try:
        with tempfile.TemporaryDirectory() as scratch:
            ours, floor, start_up_floor = floor_table.copies_in((ours, floor, start_up_floor),
                                                                scratch)
            inputs = workloads.write_workloads(scratch)
            _check_outputs(launcher, (ours, floor, start_up_floor), inputs, scratch, problems)
            reference = dict(inputs)[floor_table.REFERENCE_WORKLOAD]
            start_calls, exit_calls = _check_calls(launcher, ours, floor, reference, problems)
            rows = []
            for name, path in inputs:
                rounds = floor_table.ROUNDS.get(name, floor_table.DEFAULT_ROUNDS)
                pairs = intervals.taken_in_turn(
                    ours, floor, lambda p, path=path: process_measures.timed_run(
                        p, path, launcher).seconds, rounds)
                goal = floor_table.GOALS.get(name)
                if goal is not None:
                    floor_table.check_time_goal(f"{name} (Windows)", pairs, goal, problems)
                rows.append(_row(name, pairs, ours, floor, goal))
            start_pairs = intervals.taken_in_turn(
                ours, start_up_floor, lambda p: process_measures.timed_run(
                    p, reference, launcher).seconds,
                floor_table.ROUNDS.get(floor_table.REFERENCE_WORKLOAD,
                                       floor_table.DEFAULT_ROUNDS))
            floor_table.check_time_goal("worked_example against the C run-time's start-up"
                                        " (Windows)", start_pairs, floor_table.START_UP_GOAL,
                                        problems)
            start_row = _row(floor_table.REFERENCE_WORKLOAD, start_pairs, ours, start_up_floor,
                             floor_table.START_UP_GOAL)
    finally:
        launcher.stop()
    header = (f"{'workload':19} {'time ratio (95 %)':>21} {'floor/floor (95 %)':>21}"
              f" {'ms b/f':>12} {'goal':>5}")
    print("\nbirthyear.exe (b) against its Windows floor (f: bench/floor.c on kernel32) under"
          " wine, standard output to /dev/null")
    print(header)
    print("-" * len(header))
    print(*rows, sep="\n")
    print("\nbirthyear.exe (b) against the same floor through the C run-time's start-up (f)")
    print(header)
    print("-" * len(header))
    print(start_row)
    counts = ", ".join(f"{os.path.basename(p)} {n}" for p, n in start_calls.items())
    print()
    print(textwrap.fill(
        "The columns are those of the Linux table. Calls before the first prompt (wine's relay "
        f"trace, every DLL, the program's own return addresses): {counts}. On the worked example "
        "the ReadFile and WriteFile calls are the floor's, and from the first prompt to the last "
        "write birthyear.exe makes no other call; then it ends with "
        f"{', '.join(exit_calls)}.", 100))
    return problems
