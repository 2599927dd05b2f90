#!/usr/bin/python3
"""Derives the DES S-boxes as circuits of NEON's logic instructions.

Two gate sets, each gate one ARM64 Advanced SIMD instruction:

- select: AND, ORR, EOR, BIC (a & ~b), ORN (a | ~b), MVN (~a) and the bit
  select BSL/BIT/BIF, bit_select(a, b, m) = (a & m) | (b & ~m).
- sha3: the same and ARMv8.2's SHA3 EOR3 (a ^ b ^ c) and BCAX (a ^ (b & ~c)).

generate_sbox_circuits.py writes the circuits found here to
sbox_circuits_select.inc and sbox_circuits_sha3.inc.

How a circuit is found: in outline as ternary_circuit_search.py finds
circuits of any three-input functions, with each gate held to the gate set
and counted at what it costs there. Every signal is a 64-bit truth table over
the six S-box inputs; a target is a truth table with a care mask; a signal
counts in the polarity built (a complement is a gate unless the consumer's
instruction takes it, as BIC, ORN and a select's mask do).

The tables first: for every function of three arguments (a byte, as
vpternlogq's immediate), the fewest gates of the set that give it as a
formula over the three (every function takes at most four with the bit
select, three with EOR3 and BCAX), and for every pair of bytes saying which
bits a function must have set and which clear, the cheapest that fits.

A target is looked for among the signals already built, then as the
cheapest formula over any three signals: for each triple the eight classes
of inputs by its values give the byte pair, the table its cost (numpy looks
at every triple at once). A formula of one gate ends the search there.
Then, where splits are still searched exhaustively (TWO_GATE_DEPTH), as two
new gates: h, one gate over existing signals, and a gate over h and
one or two more, d and e: for each gate of the set the classes of inputs by
(d, e) say where h must be the target, its complement, or is free.

Failing that, the target is split on an input bit x (or, for a whole output,
any signal built so far): a circuit f for the half where x has one value,
then a circuit g for what the other half still needs, and a join J(x, f, g)
over the three, any function at its cost: where f and x alone fix J's value
the target must agree, elsewhere it says what g must be or leaves g free;
the bit select bit_select(g, f, x), one gate, always fits with g the target
on the other half, and every other join is tried that needs g on less for no
more gates. Splits are searched exhaustively depth levels deep, with branch
and bound on the gate count; below that every split is tried with its parts
from a single formula, and where none fits the first free bit is split on.

The four outputs of an S-box share gates, so the order they are built in
matters, and so does a common first split: a search may split every output
on the same input bit first (top), so that their halves, functions of the
other five bits, share the most. Once all four are built, each is built
again in turn with the other three's gates at hand and taken when the
circuit costs no more. With a seed, a search takes one of the first few
formulas that fit at random instead of the first.

For the sha3 set the instruction that XORs an output into its word can take
the output's last gate with it when that gate is an EOR (EOR3 y, a, b) or a
BIC (BCAX y, a, b) that nothing else uses, so circuits are compared by their
instructions with the output XORs, then their gates.

A search is identified by (gate set, S-box, output order, seed, depth, top)
and derives the same circuit wherever and however often it runs: RECORDED
holds the best found for each gate set and S-box, which the default
derivation runs again, and search_longer() looks for better ones. Dead
gates are pruned, and every circuit is checked on all 64 inputs against the
FIPS 46-3 table.
"""

import itertools
import random
import sys

import numpy as np

from sbox_tables import (ALL, INPUT_TABLES, INPUTS, check_circuit, class_masks, input_bits,
                         output_table, output_value)
from triple_search import U64, TripleCircuit, best_of, triple_index

# The instructions, by the name the circuits use: (arguments, function of
# their truth tables). The function bytes of the search come from these on
# the tables 0xf0, 0xcc, 0xaa of three arguments.
OPERATIONS = {
    "and": (2, lambda p, q: p & q),
    "or": (2, lambda p, q: p | q),
    "xor": (2, lambda p, q: p ^ q),
    "andnot": (2, lambda p, q: p & ~q),  # BIC
    "ornot": (2, lambda p, q: p | ~q),  # ORN
    "not": (1, lambda p: ~p),  # MVN
    "select": (3, lambda p, q, m: (p & m) | (q & ~m)),  # BSL, BIT, BIF
    "xor3": (3, lambda p, q, r: p ^ q ^ r),  # EOR3
    "bcax": (3, lambda p, q, r: p ^ (q & ~r)),  # BCAX
}

# The gate sets, cheapest kinds first: a gate that fits is taken from the
# first kind that has one. The two-argument instructions leave their
# arguments as they are; a select overwrites one of its three (the compiler
# picks BSL, BIT or BIF by which), so it comes after them.
GATE_SETS = {
    "select": ("and", "or", "xor", "andnot", "ornot", "not", "select"),
    "sha3": ("and", "or", "xor", "andnot", "ornot", "not", "select", "xor3", "bcax"),
}

# The gates whose result can go into an output's XOR in the same
# instruction, in the sha3 set: y ^ (p ^ q) is EOR3 and y ^ (p & ~q) BCAX.
FUSIBLE = {"xor": "xor3", "andnot": "bcax"}

SYMMETRIC = {"and", "or", "xor", "xor3"}
ARGUMENT_TABLES = (0xF0, 0xCC, 0xAA)


def entries_of(kinds):
    """Every gate of the kinds over three arguments (a, b, c): (kind, the
    positions of its arguments among a, b, c, its function byte)."""
    entries = []
    for kind in kinds:
        arity, function = OPERATIONS[kind]
        for positions in itertools.permutations(range(3), arity):
            if kind in SYMMETRIC and list(positions) != sorted(positions):
                continue
            byte = function(*(ARGUMENT_TABLES[p] for p in positions)) & 0xFF
            entries.append((kind, positions, byte))
    return entries


def fit_table(entries):
    """For each byte pair (ones << 8 | zeros), the first entry whose function
    has every bit of ones set and every bit of zeros clear, or -1."""
    functions = np.array([byte for _, _, byte in entries], dtype=np.int32)
    pairs = np.arange(1 << 16, dtype=np.int32)
    ones, zeros = pairs >> 8, pairs & 0xFF
    fits = (((functions[None, :] & zeros[:, None]) == 0) &
            ((ones[:, None] & ~functions[None, :]) == 0))
    first = np.where(fits.any(axis=1), fits.argmax(axis=1), -1)
    first[(ones & zeros) != 0] = -1
    return first.astype(np.int32)


def patterns_of(entries):
    """What each entry, its arguments read as (h, d, e), asks of h on the
    four classes of inputs by (d, e): per class 0 (the gate is 0 whatever h),
    1, 2 (it is h) or 3 (it is ~h). Only entries that depend on h, each
    pattern once."""
    patterns = []
    for _, _, byte in entries:
        pattern = []
        for klass in range(4):
            low, high = byte >> klass & 1, byte >> (4 | klass) & 1
            pattern.append(low if low == high else (2 if high else 3))
        if any(p >= 2 for p in pattern) and tuple(pattern) not in patterns:
            patterns.append(tuple(pattern))
    return patterns


def formulas(kinds, costs):
    """Every gate of the kinds over functions of three arguments of known
    cost (below UNREACHED), each the cheapest way found to a function:
    [(byte, cost, kind, argument bytes)], the gates of each distinct
    argument counted once, the first kind and lowest arguments on a tie."""
    # Bytes and small costs in the narrowest types: a kind of three
    # arguments is 16.7 million gates once every function is known.
    known = np.flatnonzero(costs < UNREACHED).astype(np.uint8)
    narrow = costs.astype(np.int16)
    found = {}
    for kind in kinds:
        arity, function = OPERATIONS[kind]
        arguments = [g.ravel() for g in np.meshgrid(*([known] * arity), indexing="ij")]
        results = function(*arguments) & 0xFF
        cost = 1 + narrow[arguments[0]]
        for i in range(1, arity):
            distinct = np.ones(arguments[i].shape, dtype=bool)
            for j in range(i):
                distinct &= arguments[i] != arguments[j]
            cost = cost + np.where(distinct, narrow[arguments[i]], 0)
        for byte, i in first_cheapest(results, cost):
            if byte not in found or cost[i] < found[byte][1]:
                found[byte] = (byte, int(cost[i]), kind, tuple(int(a[i]) for a in arguments))
    return [found[byte] for byte in sorted(found)]


def first_cheapest(results, cost):
    """For each byte among results, the first position where it comes at
    its lowest cost: [(byte, position)]. Cost by cost upwards, as far as
    some byte is still unplaced (a few levels), instead of sorting all."""
    unplaced = np.ones(256, dtype=bool)
    first = []
    for level in np.flatnonzero(np.bincount(cost)):
        at = np.flatnonzero((cost == level) & unplaced[results])
        if len(at):
            # return_index: each byte's first position among at.
            placed, position = np.unique(results[at], return_index=True)
            first += [(int(b), int(at[p])) for b, p in zip(placed, position)]
            unplaced[placed] = False
        if not unplaced.any():
            break
    return first


def function_costs(kinds):
    """For every function of three arguments (a byte over a, b, c), the
    fewest gates of the kinds that compute it as a formula over a, b and c,
    and how: (costs, a numpy array by byte, and recipes, {byte: (kind,
    argument bytes)})."""
    costs = np.full(256, UNREACHED, dtype=np.int32)
    for table in ARGUMENT_TABLES:
        costs[table] = 0
    recipes = {}
    changed = True
    while changed:
        changed = False
        for byte, cost, kind, arguments in formulas(kinds, costs):
            if cost < costs[byte]:
                costs[byte] = cost
                recipes[byte] = (kind, arguments)
                changed = True
    return costs, recipes


def last_gate_costs(kinds, costs):
    """The same, the last gate held to the kinds and its arguments at the
    costs given."""
    last = np.full(256, UNREACHED, dtype=np.int32)
    recipes = {}
    for byte, cost, kind, arguments in formulas(kinds, costs):
        last[byte] = cost
        recipes[byte] = (kind, arguments)
    return last, recipes


def partial_table(costs):
    """For each byte pair (ones << 8 | zeros), the cheapest function with
    every bit of ones set and every bit of zeros clear (the lowest byte on a
    tie) and its cost: two arrays, the cost UNREACHED where none is."""
    functions = np.arange(256, dtype=np.int32)
    cheapest = np.full(1 << 16, UNREACHED, dtype=np.int32)
    chosen = np.zeros(1 << 16, dtype=np.int32)
    for high in range(256):
        pairs = np.arange(high << 8, (high + 1) << 8, dtype=np.int32)
        ones, zeros = pairs >> 8, pairs & 0xFF
        fits = (((functions[None, :] & zeros[:, None]) == 0) &
                ((ones[:, None] & ~functions[None, :]) == 0))
        cost = np.where(fits, costs[None, :], UNREACHED)
        chosen[pairs] = cost.argmin(axis=1)
        cheapest[pairs] = cost.min(axis=1)
    cheapest[((np.arange(1 << 16) >> 8) & np.arange(1 << 16)) != 0] = UNREACHED
    return cheapest, chosen


UNREACHED = 99


def cheapest_patterns(costs):
    """What every function of three arguments, read as (g, x, f), asks of g
    on the four classes of inputs by (x, f), as patterns_of says, with the
    fewest gates that give it: [(pattern, cost)], cheapest first."""
    found = {}
    for byte in range(256):
        pattern = []
        for klass in range(4):
            low, high = byte >> klass & 1, byte >> (4 | klass) & 1
            pattern.append(low if low == high else (2 if high else 3))
        pattern = tuple(pattern)
        if any(p >= 2 for p in pattern) and costs[byte] < found.get(pattern, UNREACHED):
            found[pattern] = int(costs[byte])
    return sorted(found.items(), key=lambda item: (item[1], item[0]))


class GateSet:
    """One gate set's entries and the tables the search looks gates up in:
    which gate of the set fits a byte pair, the cheapest formula for every
    function of three signals and for every byte pair, and (for a set that
    fuses) the same for a whole output counted in instructions, its XOR into
    the output word with it."""

    def __init__(self, name):
        self.name = name
        self.entries = entries_of(GATE_SETS[name])
        self.fit = fit_table(self.entries)
        self.patterns = patterns_of(self.entries)
        self.costs, self.recipes = function_costs(GATE_SETS[name])
        self.cheapest, self.chosen = partial_table(self.costs)
        self.join_patterns = cheapest_patterns(self.costs)
        self.fusible = name == "sha3"
        if self.fusible:
            fused, self.fused_recipes = last_gate_costs(tuple(FUSIBLE), self.costs)
            # The output's XOR is one more instruction unless it takes the
            # last gate with it.
            self.output_costs = np.minimum(self.costs + 1, np.maximum(fused, 1))
            self.output_cheapest, self.output_chosen = partial_table(self.output_costs)


_GATE_SETS = {}


def gate_set(name):
    if name not in _GATE_SETS:
        _GATE_SETS[name] = GateSet(name)
    return _GATE_SETS[name]


def gate_value(kind, tables):
    return OPERATIONS[kind][1](*tables) & ALL


def byte_pair(a, b, c, target, mask):
    """The bits a function of (a, b, c) must have set and clear to give
    target on mask, as the index into a fit table, or None when none can."""
    ones = zeros = 0
    for k, part in enumerate(class_masks(a, b, c)):
        part &= mask
        if part & target:
            ones |= 1 << k
        if part & ~target:
            zeros |= 1 << k
    return None if ones & zeros else ones << 8 | zeros


# With a seed, one gate is taken at random from among the first RANDOM_HITS
# found.
RANDOM_HITS = 8


class Circuit(TripleCircuit):
    """The gates built for one S-box in the gate set gates (a GateSet):
    (kind, arguments) after the six inputs, with every triple of signals at
    hand (TripleCircuit) and each truth table's signal (index), a gate
    whose table is already there being that signal."""

    def __init__(self, gates):
        super().__init__()
        self.set = gates
        self.index = {table: k for k, table in enumerate(INPUT_TABLES)}

    def copy(self):
        other = super().copy()
        other.index = dict(self.index)
        return other

    def add(self, kind, arguments):
        table = gate_value(kind, [self.tables[a] for a in arguments])
        if table in self.index:
            return self.index[table]
        self.index[table] = self.append((kind, tuple(arguments)), table)
        return self.index[table]

    def find(self, target, mask):
        """A signal equal to target on mask, or None."""
        hits = np.flatnonzero(self.matching(target, mask))
        return int(hits[0]) if len(hits) else None

    def _pairs(self, numbers, target, mask):
        """The byte pair (as byte_pair gives it) of each of the triples
        numbers: a numpy row."""
        index = triple_index(len(self.tables))
        a, b, c = (self.array[signals[numbers]]
                   for signals in (index.first, index.second, index.third))
        masks = np.stack(class_masks(a, b, c), axis=1)
        ones = U64(target & mask)
        zeros = U64(~target & mask & ALL)
        one_bits = np.packbits((masks & ones) != 0, axis=1, bitorder="little")[:, 0]
        zero_bits = np.packbits((masks & zeros) != 0, axis=1, bitorder="little")[:, 0]
        return one_bits.astype(np.int32) << 8 | zero_bits

    def _first(self, numbers, values, take):
        """The first RANDOM_HITS of the triples numbers whose values take
        says to take, each (triple, value): all a random choice may pick
        from (it picks among the first RANDOM_HITS)."""
        return [(self.triple(int(numbers[i])), int(values[i]))
                for i in np.flatnonzero(take)[:RANDOM_HITS]]

    def _fits(self, target, mask):
        """The first triples over which one gate of the set gives target on
        mask, each (triple, entry): only a triple that separates target's
        ones from its zeros can (separating), and few do."""
        numbers = self.separating(target, mask)
        entries = self.set.fit[self._pairs(numbers, target, mask)]
        return self._first(numbers, entries, entries >= 0)

    def one_gate(self, target, mask):
        """A new gate of the set over at most three signals equal to target
        on mask: (kind, arguments) or None."""
        fits = self.remember("one gate", target, mask, lambda: self._fits(target, mask))
        if not fits:
            return None
        triple, entry = fits[0]
        if self.rng is not None and mask != ALL:
            triple, entry = fits[self.rng.randrange(len(fits))]
        kind, positions, _ = self.set.entries[entry]
        return kind, tuple(triple[p] for p in positions)

    def _cheapest(self, target, mask):
        """The fewest gates of a formula over some three signals that gives
        target on mask and the first triples that take that many, each
        (triple, function byte): (cost, [(triple, byte)]), or None."""
        whole = self.set.fusible and mask == ALL
        cheapest = self.set.output_cheapest if whole else self.set.cheapest
        chosen = self.set.output_chosen if whole else self.set.chosen
        numbers = self.separating(target, mask)
        if not len(numbers):
            return None
        pairs = self._pairs(numbers, target, mask)
        costs = cheapest[pairs]
        least = int(costs.min())
        if least >= UNREACHED:
            return None
        return least, self._first(numbers, chosen[pairs], costs == least)

    def leaf(self, target, mask):
        """The cheapest formula over some three signals equal to target on
        mask (for a whole output in a set that fuses, counted with the
        output's XOR): (cost, triple, function byte) or None."""
        found = self.remember("leaf", target, mask, lambda: self._cheapest(target, mask))
        if found is None:
            return None
        least, hits = found
        triple, byte = hits[0]
        if self.rng is not None and mask != ALL:
            triple, byte = hits[self.rng.randrange(len(hits))]
        return least, triple, byte

    def realize(self, triple, byte, whole=False):
        """Adds the gates of byte's formula over the triple's signals (for a
        whole output in a set that fuses, the formula counted with its XOR):
        the signal."""
        if byte in ARGUMENT_TABLES:
            return triple[ARGUMENT_TABLES.index(byte)]
        recipe = self.set.recipes[byte]
        if whole and self.set.fusible and byte in self.set.fused_recipes and (
                self.set.output_costs[byte] < self.set.costs[byte] + 1):
            recipe = self.set.fused_recipes[byte]
        kind, arguments = recipe
        return self.add(kind, [self.realize(triple, a) for a in arguments])

    def gate_over(self, arguments, target, mask):
        """The gate of the set over the given three signals (in that order)
        equal to target on mask: (kind, arguments); it must exist."""
        pair = byte_pair(*(self.tables[a] for a in arguments), target, mask)
        entry = self.set.fit[pair] if pair is not None else -1
        assert entry >= 0
        kind, positions, _ = self.set.entries[entry]
        return kind, tuple(arguments[p] for p in positions)


def requirements(classes, pattern, target):
    """What a pattern (patterns_of) asks of its free argument given the
    classes of inputs by the other two (each within the care mask): (target,
    mask), or None where the target disagrees with a class the pattern
    fixes."""
    need = need_mask = 0
    for part, kind in zip(classes, pattern):
        if not part:
            continue
        if kind < 2:
            if (target & part) != (part if kind else 0):
                return None
        else:
            need |= (target if kind == 2 else ~target) & part
            need_mask |= part
    return need & ALL, need_mask


def two_gates(circuit, target, mask):
    """Two new gates, h over existing signals and then a gate over h and one
    or two more (d, e), equal to target on mask: the last of them added to
    circuit, or None."""
    tables = circuit.tables
    count = len(tables)
    singles = [(d, d) for d in range(count)]
    for d, e in itertools.chain(singles, itertools.combinations(range(count), 2)):
        td, te = tables[d], tables[e]
        classes = [mask & (td if k & 2 else ~td) & (te if k & 1 else ~te) for k in range(4)]
        seen = set()
        for pattern in circuit.set.patterns:
            need = requirements(classes, pattern, target)
            if need is None or need in seen or need[1] == 0:
                continue
            seen.add(need)
            gate = circuit.one_gate(*need)
            if gate is None:
                continue
            h = circuit.add(*gate)
            return circuit.add(*circuit.gate_over((h, d, e), target, mask))
    return None


def build_small(circuit, target, mask):
    """target on mask from an existing signal or one formula over three
    signals: (circuit, signal), circuit a grown copy, or None."""
    found = circuit.find(target, mask)
    if found is not None:
        return circuit, found
    leaf = circuit.leaf(target, mask)
    if leaf is None:
        return None
    trial = circuit.copy()
    return trial, trial.realize(leaf[1], leaf[2], mask == ALL)


def join_options(circuit, x, f, target, mask):
    """What g must be for some join J(x, f, g) to give target on mask, once
    f is built, and the fewest gates J takes: a list of (target, mask, cost)
    for g, none needing a superset of what another as cheap needs, the
    cheapest and fewest cared-for inputs first; an empty mask means J takes
    x and f alone."""
    tx, tf = circuit.tables[x], circuit.tables[f]
    # They depend on nothing but these four tables, and the same split of
    # the same target comes up again and again.
    key = ("join options", tx, tf, target, mask)
    if key not in circuit.memo:
        circuit.memo[key] = ranked_join_options(circuit.set, tx, tf, target, mask)
    return circuit.memo[key]


def ranked_join_options(gates, tx, tf, target, mask):
    """join_options for x's table tx and f's table tf in the GateSet gates."""
    classes = [mask & (tx if k & 2 else ~tx) & (tf if k & 1 else ~tf) for k in range(4)]
    # requirements for every pattern, with what each kind of a pattern asks
    # on each class worked out once: None where the target disagrees with
    # the value the kind fixes, else what it adds to g's target and mask.
    asks = []
    for part in classes:
        ones = target & part
        asks.append(((0, 0) if ones == 0 else None, (0, 0) if ones == part else None,
                     (ones, part), (~target & part, part)))
    options = {}
    for pattern, cost in gates.join_patterns:
        need = need_mask = 0
        for ask, kind in zip(asks, pattern):
            wants = ask[kind]
            if wants is None:
                break
            need |= wants[0]
            need_mask |= wants[1]
        else:
            if (need, need_mask) not in options:
                options[need, need_mask] = cost
    ranked = sorted(options.items(), key=lambda item: (item[1], item[0][1].bit_count(),
                                                       item[0]))
    kept = []
    for (need, need_mask), cost in ranked:
        for t, m, c in kept:
            if c <= cost and m & ~need_mask == 0 and (t ^ need) & m == 0:
                break
        else:
            kept.append((need, need_mask, cost))
    return kept


def join(circuit, arguments, target, mask):
    """Adds the cheapest formula over the three signals (x, f, g) that gives
    target on mask (one exists once g is built as join_options says): the
    signal."""
    pair = byte_pair(*(circuit.tables[a] for a in arguments), target, mask)
    assert pair is not None and circuit.set.cheapest[pair] < UNREACHED
    return circuit.realize(arguments, int(circuit.set.chosen[pair]))


def free_bits(used):
    return [x for x in range(INPUTS) if x not in used]


def split(circuit, target, mask, used, x, first_value, depth, limit):
    """target on mask split on x, the half x = first_value built first: the
    cheapest (circuit, signal) over the joins, or None when nothing beats
    limit gates."""
    x_table = circuit.tables[x]
    first_half = mask & (x_table if first_value else ~x_table & ALL)
    if x < INPUTS:
        used = used | {x}
    part = build(circuit, target, first_half, used, depth, limit)
    if part is None:
        return None
    trial, f = part
    best = None
    for g_target, g_mask, cost in join_options(trial, x, f, target, mask):
        bound = limit if best is None else min(limit, best[0].size())
        if trial.size() + cost >= bound:
            continue
        if g_mask == 0:
            joined = trial.copy()
            out = join(joined, (x, f, f), target, mask)
            if joined.size() < bound:
                best = (joined, out)
            continue
        part = build(trial, g_target, g_mask, used, depth, bound - cost)
        if part is None:
            continue
        joined, g = part
        joined = joined.copy()
        out = join(joined, (x, f, g), target, mask)
        if joined.size() < bound:
            best = (joined, out)
    return best


# Two-gate searches are made only where this many levels of splits or more
# are still searched exhaustively (they cost far more than one gate).
TWO_GATE_DEPTH = 1


def cheaper(candidate, best, limit):
    """Whether candidate (circuit, signal) needs fewer gates than best and
    than limit."""
    return candidate is not None and candidate[0].size() < limit and (
        best is None or candidate[0].size() < best[0].size())


def build(circuit, target, mask, used, depth, limit):
    """The cheapest (circuit, signal) found with target on mask, circuit
    extended by new gates (the original is left as it was); None when it
    takes limit gates or more in all. depth: how many levels of splits are
    searched exhaustively; at 0 every split is tried with its parts from
    build_small, and failing those the first free bit is split on with its
    parts at 0 again; below 0, build_small alone."""
    if mask == 0:
        return circuit, 0
    best = build_small(circuit, target, mask)
    if best is not None and best[0].size() <= circuit.size() + 1:
        return best if best[0].size() < limit else None
    if not cheaper(best, None, limit):
        best = None
    if depth < 0:
        return best
    bound = limit if best is None else best[0].size()
    if circuit.size() + 2 >= bound:
        return best
    if depth >= TWO_GATE_DEPTH:
        trial = circuit.copy()
        found = two_gates(trial, target, mask)
        if found is not None and cheaper((trial, found), best, limit):
            return trial, found
    bits = free_bits(used)
    if mask == ALL:
        # A whole output may also be split on a gate already built.
        bits = bits + list(range(INPUTS, len(circuit.tables)))
    for x in bits:
        for first_value in (0, 1):
            bound = limit if best is None else best[0].size()
            if circuit.size() + 2 >= bound:
                return best
            part = split(circuit, target, mask, used, x, first_value, depth - 1, bound)
            if cheaper(part, best, limit):
                best = part
    if best is None and depth == 0:
        free = free_bits(used)
        if free:
            return split(circuit, target, mask, used, free[0], 0, 0, limit)
    return best


def build_output(circuit, box, bit, depth, top):
    """Output bit of S-box box added to circuit: split on input top (either
    half first), its halves searched depth levels deep, or with top None
    searched as any target is: (circuit, signal)."""
    if top is None:
        return build(circuit, output_table(box, bit), ALL, frozenset(), depth, 1 << 30)
    best = None
    for first_value in (0, 1):
        part = split(circuit, output_table(box, bit), ALL, frozenset(), top, first_value, depth,
                     1 << 30 if best is None else best[0].size())
        if cheaper(part, best, 1 << 30):
            best = part
    return best


def derive(name, box, order, seed, depth, top):
    """The circuit of the gate set name for S-box box, every output split on
    the input bit top first (0 the first, x1; None: on whichever bit or
    signal is cheapest for each output), the outputs built in the given
    order and then each built again in that order with the others' gates at
    hand, taken when it costs no more: (cost, gates, outputs) as finish()
    gives."""
    rng = random.Random(seed) if seed else None
    circuit = Circuit(gate_set(name))
    circuit.rng = rng
    outputs = [None] * 4
    for bit in order:
        circuit, outputs[bit] = build_output(circuit, box, bit, depth, top)
    best = finish(name, box, circuit, outputs)
    for bit in order:
        others = [b for b in range(4) if b != bit]
        trial, moved = restrict(circuit, outputs, others)
        trial, signal = build_output(trial, box, bit, depth, top)
        rebuilt = [signal if b == bit else moved[b] for b in range(4)]
        result = finish(name, box, trial, rebuilt)
        if result[0] <= best[0]:
            best, circuit, outputs = result, trial, rebuilt
    return best


def live_gates(circuit, outputs):
    """The gates the outputs need, in the order built."""
    live = set()
    stack = list(outputs)
    while stack:
        i = stack.pop()
        if i in live or i < INPUTS:
            continue
        live.add(i)
        stack.extend(circuit.gates[i][1])
    return sorted(live)


def restrict(circuit, outputs, bits):
    """A new circuit of the gates that the outputs bits need: (circuit,
    {bit: its signal there})."""
    other = Circuit(circuit.set)
    other.rng = circuit.rng
    other.memo = circuit.memo  # the same search, asking of the same signals again
    moved = {k: k for k in range(INPUTS)}
    for i in live_gates(circuit, [outputs[b] for b in bits]):
        kind, arguments = circuit.gates[i]
        moved[i] = other.add(kind, [moved[a] for a in arguments])
    return other, {b: moved[outputs[b]] for b in bits}


def fused_outputs(name, gates, outputs):
    """The outputs (by bit) whose last gate goes into their XOR: in the sha3
    set, an EOR or BIC gate that nothing else uses."""
    if name != "sha3":
        return set()
    uses = {}
    for _, arguments in gates:
        for signal in set(arguments):
            uses[signal] = uses.get(signal, 0) + 1
    for signal in outputs:
        uses[signal] = uses.get(signal, 0) + 1
    return {bit for bit, signal in enumerate(outputs)
            if signal >= INPUTS and uses[signal] == 1 and gates[signal - INPUTS][0] in FUSIBLE}


def finish(name, box, circuit, outputs):
    """Prunes dead gates and checks the circuit on every input: (cost,
    gates, outputs) with gates renumbered after the inputs, cost (the
    instructions with the output XORs, the gates) to compare circuits by."""
    order = live_gates(circuit, outputs)
    number = {k: k for k in range(INPUTS)}
    for new, i in enumerate(order, start=INPUTS):
        number[i] = new
    gates = [(circuit.gates[i][0], tuple(number[a] for a in circuit.gates[i][1])) for i in order]
    final = [number[s] for s in outputs]
    check(box, gates, final)
    instructions = len(gates) + 4 - len(fused_outputs(name, gates, final))
    return (instructions, len(gates)), gates, final


def evaluate(gates, outputs, x):
    values = input_bits(x)
    for kind, arguments in gates:
        values.append(gate_value(kind, [values[a] for a in arguments]) & 1)
    return output_value(values[s] for s in outputs)


def check(box, gates, outputs):
    check_circuit(box, lambda x: evaluate(gates, outputs, x), "NEON ")


def run_search(job):
    return derive(*job)


# The searches whose circuits are written, one a gate set and S-box:
# (output order, seed, depth, top), the best of runs over the output orders
# and tops of LONGER (for the select set's S1 to S3 with top None also the
# orders (0, 2, 1, 3), (1, 0, 2, 3) and (3, 0, 2, 1)) and, for the sha3 set,
# seeds 1 to 3 on the best of those, which found nothing smaller.
RECORDED = {
    "select": [
        ((0, 1, 2, 3), 0, 1, 0),  # S1: 43 gates, 47 instructions
        ((1, 0, 2, 3), 0, 1, None),  # S2: 39 gates, 43 instructions
        ((3, 0, 2, 1), 0, 1, None),  # S3: 38 gates, 42 instructions
        ((2, 3, 0, 1), 0, 1, 5),  # S4: 31 gates, 35 instructions
        ((0, 1, 2, 3), 0, 1, 3),  # S5: 42 gates, 46 instructions
        ((0, 1, 2, 3), 0, 1, None),  # S6: 40 gates, 44 instructions
        ((0, 1, 2, 3), 0, 1, 3),  # S7: 40 gates, 44 instructions
        ((3, 2, 1, 0), 0, 1, 5),  # S8: 36 gates, 40 instructions
    ],
    "sha3": [
        ((0, 1, 2, 3), 0, 1, 0),  # S1: 34 gates, 38 instructions
        ((0, 1, 2, 3), 0, 1, 5),  # S2: 32 gates, 36 instructions
        ((3, 2, 1, 0), 0, 1, 0),  # S3: 31 gates, 35 instructions
        ((0, 1, 2, 3), 0, 1, 5),  # S4: 25 gates, 29 instructions
        ((3, 2, 1, 0), 0, 1, 5),  # S5: 33 gates, 37 instructions
        ((2, 3, 0, 1), 0, 1, 5),  # S6: 33 gates, 37 instructions
        ((1, 0, 3, 2), 0, 1, 0),  # S7: 32 gates, 36 instructions
        ((3, 2, 1, 0), 0, 1, 5),  # S8: 31 gates, 35 instructions
    ],
}


def derive_all(names, processes):
    """The recorded circuits: {name: [(gates, outputs)] for S-boxes 1..8}."""
    jobs = [(name, box, *RECORDED[name][box]) for name in names for box in range(8)]
    best = best_of(run_search, jobs, processes, key=lambda job: job[:2])
    return {name: [best[name, box][1:3] for box in range(8)] for name in names}


def search_longer(names, processes, seeds, depth, orders, tops):
    """The given output orders of every S-box with every top (derive),
    unshuffled and with seeds 1..seeds, at the given depth, besides the
    recorded searches (which win ties); prints the best search for each in
    the form of RECORDED and returns the circuits as derive_all does."""
    jobs = [(name, box, *RECORDED[name][box]) for name in names for box in range(8)]
    jobs += [(name, box, order, seed, depth, top) for name in names for box in range(8)
             for top in tops for order in orders for seed in range(seeds + 1)]
    best = best_of(run_search, jobs, processes, key=lambda job: job[:2])
    print("RECORDED = {", file=sys.stderr)
    for name in names:
        print(f'    "{name}": [', file=sys.stderr)
        for box in range(8):
            cost = best[name, box][0]
            print(f"        {best[name, box][3][2:]},  # S{box + 1}: {cost[1]} gates, "
                  f"{cost[0]} instructions", file=sys.stderr)
        print("    ],", file=sys.stderr)
    print("}", file=sys.stderr)
    return {name: [best[name, box][1:3] for box in range(8)] for name in names}


# What --search-longer runs: seeds 1..LONGER[0] besides the unshuffled
# search, LONGER[1] levels of splits deep, the output orders LONGER[2] and
# the tops LONGER[3] (None: each output split where it is cheapest).
LONGER = (0, 1, ((0, 1, 2, 3), (3, 2, 1, 0), (1, 0, 3, 2), (2, 3, 0, 1)),
          (None, 0, 1, 2, 3, 4, 5))
