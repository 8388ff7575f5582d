"""Ratios of wall times from runs taken in turn, and how far their median can be trusted.

A round runs each program once, in an order that turns from round to round, so that a slow
moment of the machine falls on every side of a ratio alike. Each round gives one ratio of our
program to the floor and one of the floor to itself (two runs of the same floor in the same
round): the median of the first is the figure, the median of the second, with its interval, is
the noise band of the same run. The interval is the distribution-free 95 % interval of a median:
the order statistics whose ranks a binomial count of half the ratios below the true median keeps
in with at least that probability. The range of single ratios would hide a shift of a few
percent; this interval narrows as the rounds grow in number.
"""

import itertools
import math
import statistics
from dataclasses import dataclass, field

CONFIDENCE = 0.95
# The order of the three runs of a round, turning through every permutation.
ORDERS = list(itertools.permutations(range(3)))


@dataclass
class Pairs:
    ratios: list = field(default_factory=list)  # ours / floor, one per round
    noise: list = field(default_factory=list)   # floor / floor, one per round
    seconds: dict = field(default_factory=dict)  # program -> [wall time of each run]


def median_interval(values):
    """(median, low, high): the median and its 95 % interval from the order statistics."""
    ordered = sorted(values)
    n = len(ordered)
    # The largest k whose tail P(X <= k - 1) of Binomial(n, 1/2) stays within (1 - CONFIDENCE)/2.
    tail, k = 0.0, 0
    while k < n // 2:
        tail += math.comb(n, k) / 2 ** n
        if tail > (1 - CONFIDENCE) / 2:
            break
        k += 1
    k = max(k, 1)
    return statistics.median(ordered), ordered[k - 1], ordered[n - k]


def taken_in_turn(ours, floor, run, rounds):
    """Runs `run(program)` -> seconds for ours and twice for the floor each round; returns the
    Pairs. The two floor runs take turns as the divisor."""
    pairs = Pairs(seconds={ours: [], floor: []})
    for number in range(rounds):
        roles = ("ours", "floor", "floor again")
        times = {}
        for index in ORDERS[number % len(ORDERS)]:
            program = ours if roles[index] == "ours" else floor
            times[roles[index]] = run(program)
        base, again = times["floor"], times["floor again"]
        if number % 2 == 1:
            base, again = again, base
        pairs.ratios.append(times["ours"] / base)
        pairs.noise.append(again / base)
        pairs.seconds[ours].append(times["ours"])
        pairs.seconds[floor].extend((times["floor"], times["floor again"]))
    return pairs


def text(values):
    """"1.012 (1.004-1.020)": the median and its interval."""
    middle, low, high = median_interval(values)
    return f"{middle:.3f} ({low:.3f}-{high:.3f})"
