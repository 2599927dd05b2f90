#!/usr/bin/python3
"""Derives the DES S-boxes as circuits of three-input gates (ternary logic).

A gate is (F, a, b, c): any Boolean function of three earlier signals, its
value bit (a << 2 | b << 1 | c) of the function byte F, the immediate of
AVX-512's vpternlogq. generate_sbox_circuits.py writes the circuits found
here to sbox_circuits_ternary.inc.

How a circuit is found. Every signal is a 64-bit truth table over the six
S-box inputs; a target is a truth table with a care mask. A target is looked
for among the signals already built for this S-box (either polarity: a
consumer's function byte takes a complement for free), then as one new gate
over any three of them: for a triple (a, b, c), the eight classes of inputs
by the value of (a, b, c) must each be constant on the care mask, and their
values are then the function byte (numpy checks every triple at once). Then
as two new gates, G(h, d, e) with h over any three signals and d, e any two
(or one): on each class of inputs by (d, e) where the target is not
constant, h must be the target or its complement, and each choice of
complements is one search for h as above.

Failing that, the target is split: on an input bit x not yet split on along
this path (or, for a whole output, on any signal already built), a circuit
f for the half where x has one value, then a circuit g for what the other
half still needs given f, and one joining gate J(x, f, g): the mux
x ? g : f, or f ^ (x & g), and where the target is constant on the other
half's part with f = 0 or f = 1 the joining gate supplies the constant and
g is free there. Splits are searched exhaustively a fixed number of levels
deep (every split, which half is built first and both forms of g's target;
branch and bound on the gate count); below that, a part is split on the
first free bit.

The four outputs of an S-box share gates, so the order in which they are
built matters, and every order is tried. With a seed, the search takes one
of the first few gates that fit at random instead of the first, for other
circuits of about the same size. A search is identified by (S-box, output
order, seed, depth) and derives the same circuit wherever and however often
it runs: RECORDED holds the best found for each S-box, which the default
derivation runs again (some 25 seconds on 2 cores), and search_longer() looks
for better ones over every order.

Dead gates are pruned, each gate is reduced to the arguments its function
needs, an output that came out complemented takes its gate's complement
when nothing else uses that gate, and every circuit is checked on all 64
inputs against the FIPS 46-3 table.
"""

import itertools
import random
import sys

import numpy as np

from sbox_tables import (ALL, INPUTS, check_circuit, class_masks, input_bits, output_table,
                         output_value)
from triple_search import TripleCircuit, best_of


def gate_table(function, a, b, c):
    """The truth table of ternary<function>(a, b, c) over truth tables a, b, c."""
    result = 0
    for k, mask in enumerate(class_masks(a, b, c)):
        if function >> k & 1:
            result |= mask
    return result & ALL


def function_for(a, b, c, target, mask):
    """The function byte that makes (a, b, c) give target on mask, or None.
    Classes without a cared-for input take 0."""
    function = 0
    ones = target & mask
    zeros = ~target & mask
    for k, part in enumerate(class_masks(a, b, c)):
        if part & ones:
            if part & zeros:
                return None
            function |= 1 << k
    return function


# With a seed, one gate is taken at random from among the first RANDOM_HITS
# found (and the bits to split on are tried in a random order when
# SHUFFLE_BITS).
RANDOM_HITS = 8
SHUFFLE_BITS = False

# How many three-signal gates that give a whole output are looked at for one
# that needs only two signals.
PAIR_HITS = 64
FIRST_HITS = max(RANDOM_HITS, PAIR_HITS)


class Circuit(TripleCircuit):
    """The gates built for one S-box: (function, a, b, c) after the six
    inputs, with every triple of signals at hand (TripleCircuit)."""

    def add(self, function, a, b, c):
        table = gate_table(function, self.tables[a], self.tables[b], self.tables[c])
        return self.append((function, a, b, c), table)

    def find(self, target, mask):
        """A signal equal to target or its complement on mask, or None."""
        hits = np.flatnonzero(self.matching(target, mask) |
                              self.matching(~target & ALL, mask))
        return int(hits[0]) if len(hits) else None

    def one_gate(self, target, mask):
        """A new gate over three signals equal to target on mask: (function,
        a, b, c) or None. For a whole output, one that needs only two of
        them when there is one (it folds into the output's XOR)."""
        # The first triples that give it are all that is ever looked at: a
        # random choice takes one of the first RANDOM_HITS, a whole output
        # looks through the first PAIR_HITS.
        hits = self.remember("one gate", target, mask, lambda: [
            self.triple(int(n)) for n in self.separating(target, mask)[:FIRST_HITS]])
        if not hits:
            return None
        if self.rng is not None and mask != ALL:
            hits = [hits[self.rng.randrange(min(len(hits), RANDOM_HITS))]]
        gates = []
        for a, b, c in hits[:PAIR_HITS if mask == ALL else 1]:
            tables = self.tables[a], self.tables[b], self.tables[c]
            gate = (function_for(*tables, target, mask), a, b, c)
            if mask != ALL or len(set(simplify(gate, self.tables)[1:])) < 3:
                return gate
            gates.append(gate)
        return gates[0]


def two_gates(circuit, target, mask):
    """Two new gates, h over three signals and then a gate over h and one or
    two more signals, equal to target on mask: the last of them added to
    circuit, or None. Each of the (at most four) classes of inputs by the
    values of the other operands needs h equal to the target or its
    complement where the target is not constant on it."""
    tables = circuit.tables
    singles = [(d, d) for d in range(len(tables))]
    for d, e in itertools.chain(singles, itertools.combinations(range(len(tables)), 2)):
        parts = []
        for k in range(4):
            part = (mask & (tables[d] if k & 2 else ~tables[d]) &
                    (tables[e] if k & 1 else ~tables[e]))
            if part & target and part & ~target:
                parts.append(part)
        if not parts:
            continue
        region = 0
        for part in parts:
            region |= part
        for flips in range(1 << (len(parts) - 1)):
            flipped = target
            for p, part in enumerate(parts[1:]):
                if flips >> p & 1:
                    flipped ^= part
            gate = circuit.one_gate(flipped & ALL, region)
            if gate is None:
                continue
            h = circuit.add(*gate)
            function = function_for(tables[h], tables[d], tables[e], target, mask)
            assert function is not None
            return circuit.add(function, h, d, e)
    return None


def build_small(circuit, target, mask):
    """target on mask from an existing signal or one new gate (added to
    circuit): the signal, or None."""
    found = circuit.find(target, mask)
    if found is not None:
        return found
    gate = circuit.one_gate(target, mask)
    if gate is not None:
        return circuit.add(*gate)
    return None


def free_bits(used, rng):
    bits = [x for x in range(INPUTS) if x not in used]
    if rng is not None and SHUFFLE_BITS:
        rng.shuffle(bits)
    return bits


def second_parts(f, target, half):
    """What g must be on the other half (target and mask) once f is built:
    where the target is constant on a part of the half with one value of f,
    the joining gate supplies that constant and g is free there."""
    part_mask = 0
    for f_value in (0, 1):
        part = half & (f if f_value else ~f & ALL)
        if part & target and part & ~target:
            part_mask |= part
    if part_mask == 0:
        return [(target, 0)]
    options = [(target, part_mask)]
    flipped = (target ^ f) & ALL
    if (flipped ^ target) & part_mask and (flipped ^ ~target) & part_mask:
        options.append((flipped, part_mask))
    return options


def join(circuit, x, f, g, target, mask):
    """The joining gate J(x, f, g) equal to target on mask (always exists once
    f and g are built as second_parts says)."""
    tables = circuit.tables
    function = function_for(tables[x], tables[f], tables[g], target, mask)
    assert function is not None
    return circuit.add(function, x, f, g)


def split(circuit, target, mask, used, x, first_value, depth, rng, limit):
    """target on mask split on x, the half x = first_value built first: the
    cheapest (circuit, signal) over the forms of g, or None when nothing
    beats limit gates."""
    x_table = circuit.tables[x]
    first_half = mask & (x_table if first_value else ~x_table & ALL)
    second_half = mask & ~first_half & ALL
    if x < INPUTS:
        used = used | {x}
    part = build(circuit, target, first_half, used, depth, rng, limit)
    if part is None:
        return None
    trial, f = part
    best = None
    for g_target, g_mask in second_parts(trial.tables[f], target, second_half):
        bound = limit if best is None else min(limit, best[0].size())
        if trial.size() + 1 >= bound:
            break
        part = build(trial, g_target, g_mask, used, depth, rng, bound - 1)
        if part is None:
            continue
        joined, g = part
        joined = joined.copy()
        out = join(joined, x, f, g, target, mask)
        if joined.size() < bound:
            best = (joined, out)
    return best


# Two-gate searches are made only where this many levels of splits or more
# are still searched exhaustively (they cost far more than one gate).
TWO_GATE_DEPTH = 0


def build(circuit, target, mask, used, depth, rng, limit):
    """The cheapest (circuit, signal) found with target on mask, circuit
    extended by new gates (the original is left as it was); None when it
    takes limit gates or more in all. depth: how many levels of splits are
    searched exhaustively; below that each split is on the first free bit."""
    if mask == 0:
        return circuit, 0
    trial = circuit.copy()
    found = build_small(trial, target, mask)
    if found is not None:
        return (trial, found) if trial.size() < limit else None
    if circuit.size() + 3 > limit:
        return None
    best = None
    if depth >= TWO_GATE_DEPTH:
        trial = circuit.copy()
        found = two_gates(trial, target, mask)
        if found is not None and trial.size() < limit:
            best = (trial, found)
            if depth == 0:
                return best
    bits = free_bits(used, rng)
    if depth == 0:
        return split(circuit, target, mask, used, bits[0], 0, 0, rng, limit)
    if mask == ALL:
        # A whole output may also be split on a gate already built.
        bits = bits + list(range(INPUTS, len(circuit.tables)))
    for x in bits:
        for first_value in (0, 1):
            bound = limit if best is None else best[0].size()
            part = split(circuit, target, mask, used, x, first_value, depth - 1, rng, bound)
            if part is not None:
                best = part
    return best


def derive(box, order, seed, depth):
    """The circuit for S-box box with its outputs built in the given order:
    (gate count, circuit, [(signal, negated) for outputs 0..3])."""
    rng = random.Random(seed) if seed else None
    circuit = Circuit()
    circuit.rng = rng
    outputs = [None] * 4
    for bit in order:
        target = output_table(box, bit)
        circuit, signal = build(circuit, target, ALL, frozenset(), depth, rng, 1 << 30)
        outputs[bit] = (signal, circuit.tables[signal] != target)
    return finish(box, circuit, outputs)


def finish(box, circuit, outputs):
    """Prunes dead gates, drops arguments a gate's function ignores, gives
    each output its own polarity (by complementing its gate's function when
    nothing else needs the gate as it is) and checks the result on every
    input: (gate count, gates, outputs) with gates renumbered after the
    inputs."""
    gates = [simplify(gate, circuit.tables) if gate else None for gate in circuit.gates]
    live = set()
    stack = [signal for signal, _ in outputs]
    while stack:
        i = stack.pop()
        if i in live or i < INPUTS:
            continue
        live.add(i)
        stack.extend(gates[i][1:])
    order = sorted(live)
    consumers = {i: [j for j in order if i in gates[j][1:]] for i in order}
    result_outputs = []
    for bit, (signal, negated) in enumerate(outputs):
        if negated:
            others = [s for b, (s, n) in enumerate(outputs) if b != bit and s == signal]
            if signal >= INPUTS and not others and all(o[0] != signal for o in result_outputs):
                function, a, b, c = gates[signal]
                gates[signal] = (function ^ 0xFF, a, b, c)
                for j in consumers[signal]:
                    gates[j] = complement_argument(gates[j], signal)
                negated = False
        result_outputs.append((signal, negated))
    number = {k: k for k in range(INPUTS)}
    for new, i in enumerate(order, start=INPUTS):
        number[i] = new
    renumbered = []
    for i in order:
        function, a, b, c = gates[i]
        renumbered.append((function, number[a], number[b], number[c]))
    final = [(number[s], n) for s, n in result_outputs]
    check(box, renumbered, final)
    return len(renumbered) + sum(1 for _, n in final if n), renumbered, final


def depends_on(function, position):
    """Whether the function byte depends on its argument at position 0..2."""
    shift = 1 << (2 - position)
    return any((function >> k & 1) != (function >> (k ^ shift) & 1) for k in range(8))


def remap(function, mapping):
    """The function byte of g(a, b, c) = f(args) where args[p] is argument
    mapping[p][0] of (a, b, c), complemented when mapping[p][1]."""
    result = 0
    for k in range(8):
        bits = [k >> 2 & 1, k >> 1 & 1, k & 1]
        source = [bits[p] ^ flip for p, flip in mapping]
        if function >> (source[0] << 2 | source[1] << 1 | source[2]) & 1:
            result |= 1 << k
    return result


def complement_argument(gate, signal):
    function, *args = gate
    mapping = [(p, 1 if args[p] == signal else 0) for p in range(3)]
    return (remap(function, mapping), *args)


def simplify(gate, tables):
    """The same gate over as few of its arguments as give its table, those
    first and in order, the unused positions repeating the last:
    (function, a, b, c)."""
    function, *args = gate
    table = gate_table(function, *(tables[a] for a in args))
    distinct = sorted(set(args))
    for count in range(1, len(distinct) + 1):
        for subset in itertools.combinations(distinct, count):
            new_args = list(subset) + [subset[-1]] * (3 - count)
            found = function_for(*(tables[a] for a in new_args), table, ALL)
            if found is not None:
                return (found, *new_args)
    raise AssertionError("a gate is a function of its own arguments")


def evaluate(gates, outputs, x):
    values = input_bits(x)
    for function, a, b, c in gates:
        values.append(function >> (values[a] << 2 | values[b] << 1 | values[c]) & 1)
    return output_value(values[s] ^ n for s, n in outputs)


def check(box, gates, outputs):
    check_circuit(box, lambda x: evaluate(gates, outputs, x), "ternary ")


# The searches whose circuits are written, one an S-box: (output order,
# seed, depth). Found by search_longer() (every order, no seed) and, for S1
# and S7, by runs over most orders with seeds 1 to 3 (S1 also 4 and 5); a
# seed of 0 means no randomness.
RECORDED = [
    ((1, 2, 3, 0), 1, 2),  # S1: 26 gates
    ((0, 2, 1, 3), 0, 2),  # S2: 25 gates
    ((3, 0, 1, 2), 0, 2),  # S3: 24 gates
    ((0, 1, 3, 2), 0, 2),  # S4: 25 gates
    ((1, 0, 3, 2), 0, 2),  # S5: 24 gates
    ((0, 2, 3, 1), 0, 2),  # S6: 24 gates
    ((0, 2, 3, 1), 3, 2),  # S7: 24 gates
    ((1, 0, 2, 3), 0, 2),  # S8: 25 gates
]


def run_search(job):
    box, order, seed, depth = job
    return derive(box, order, seed, depth)


def derive_all(processes):
    """The recorded circuits of the eight S-boxes: [(gates, outputs)]."""
    jobs = [(box, *RECORDED[box]) for box in range(8)]
    best = best_of(run_search, jobs, processes, key=lambda job: job[0])
    return [best[box][1:3] for box in range(8)]


def search_longer(processes, seeds, depth):
    """Every output order of every S-box, unshuffled and with seeds 1..seeds,
    at the given depth, besides the recorded searches (which win ties);
    prints the best search for each S-box in the form of RECORDED and
    returns the circuits as derive_all does."""
    jobs = [(box, *RECORDED[box]) for box in range(8)]
    jobs += [(box, order, seed, depth) for box in range(8)
             for order in itertools.permutations(range(4)) for seed in range(seeds + 1)]
    best = best_of(run_search, jobs, processes, key=lambda job: job[0])
    print("RECORDED = [", file=sys.stderr)
    for box in range(8):
        print(f"    {best[box][3][1:]},  # S{box + 1}: {best[box][0]} gates", file=sys.stderr)
    print("]", file=sys.stderr)
    return [best[box][1:3] for box in range(8)]


# What --search-longer runs: seeds 1..LONGER[0] besides the unshuffled
# search, for every output order, LONGER[1] levels of splits deep.
LONGER = (0, 2)


