#!/usr/bin/python3
"""Derives the eight DES S-boxes as Boolean circuits for the bitsliced engine.

Writes four files into src/transform/des/bitsliced/, beside the bitsliced
engine that includes them, each with one function template per S-box over a
word type (std::uint64_t, or a vector of them), so the same circuit runs
on 64, 128, 256 or 512 blocks at once:

- sbox_circuits.inc: gates AND, OR, XOR, NOT and AND-NOT (~a & b, one
  instruction on SSE2 and AVX2), for a word type with &, |, ^ and ~.
- sbox_circuits_ternary.inc: every gate any function of three signals,
  ternary<F>(a, b, c) (the immediate F of AVX-512's vpternlogq), found by
  ternary_circuit_search.py (which needs numpy, Debian's python3-numpy);
  the including code declares ternary.
- sbox_circuits_select.inc and sbox_circuits_sha3.inc: NEON's logic
  instructions, AND, ORR, EOR, BIC, ORN, MVN and the bit select
  bit_select(a, b, m) (BSL, BIT, BIF), and in the second ARMv8.2's SHA3
  EOR3 and BCAX as well, found by select_circuit_search.py (numpy too); the
  including code declares bit_select, eor3 and bcax.

How a circuit of two-input gates is found: each output bit of an S-box is a
function of the six input bits, written as a 64-bit truth table with a care
mask (the inputs where its value matters). A target is first looked for among
the gates already built for this S-box (every output shares them), then as one
or two new gates over those, or as three (h1 ^ h2, each a new gate over
existing ones), found by exhaustive search over numpy arrays of the tables.
Failing that, the target is split on one input bit x: a circuit f for the half
where x = 0 (the other half left free; the existing gates that already compute
that half are tried as f too), then a circuit g for what is still wrong where
x = 1, built with f's gates at hand, and the two joined by two gates (f ^ (x &
g), f | (x & g), or f & ~(x & ~g), or the same with the halves exchanged).
Every split bit and order is tried, each half searched DEPTH splits further,
and the cheapest found kept.

The search is randomised and seeded: a seed picks the order the four outputs
are built in and, among equally small gates and splits, which is taken. The
first circuit is then improved by a random walk: WALK_STEPS times one, two or
three outputs are built again with the other outputs' gates at hand, and the
new circuit is taken when it is no larger; the smallest seen is kept.
--search-longer N runs N more seeds for every S-box and prints the best
seed of each; those are recorded in BEST_SEEDS, and the default derivation
(and --check) runs only those eight seeds. The seeds hold only for this exact
search: changing it means running --search-longer again.

The ternary circuits are found the same way in outline (as
ternary_circuit_search.py says): one new gate may take any three signals,
two new gates any five, and a split's halves are joined by a single gate
(x ? g : f, f ^ (x & g) and the like), which is where three-input gates
save the most.

Each circuit is checked against the FIPS 46-3 table over all 64 inputs
before it is written.

Usage: /usr/bin/python3 generate_sbox_circuits.py [--check | --verify]
           [--ternary | --select] [--jobs N] [--search-longer [N [FIRST]]]
  (no option): derive the files and write them: the two-input circuits
  from the seeds recorded in BEST_SEEDS (under a minute on 2 cores), the
  ternary ones from the searches recorded in
  ternary_circuit_search.RECORDED (some 25 seconds on 2 cores), the NEON
  ones from select_circuit_search.RECORDED (about a minute and a half on 2
  cores, its longest search alone some 20 seconds).
  --check: derive them and compare with the committed files; exit 1 when one
  differs (as long as writing them: under 3 minutes on 2 cores).
  --verify: read the committed files' circuits as written and run each on
  all 64 inputs against the FIPS 46-3 table; exit 1 on any difference (a
  fraction of a second; the test suite runs it).
  --ternary: only the ternary file; --select: only the two NEON files.
  --jobs N: processes for the ternary and NEON searches (default: every
  core).
  --search-longer N [FIRST]: try seeds FIRST (0 unless given) to
  FIRST + N - 1 for each S-box of two-input gates besides the recorded one,
  write the best circuits found and print the seeds to record in BEST_SEEDS
  (seeds 0 to 49, recorded now, take some 15 minutes on 6 cores).
  --ternary --search-longer: search the ternary circuits over every output
  order (ternary_circuit_search.LONGER says which seeds and how deep)
  besides the recorded searches, write the best and print them in the form
  of RECORDED (under 5 minutes on 6 cores).
  --select --search-longer: search the NEON circuits as
  select_circuit_search.LONGER says besides the recorded searches, write
  the best and print them in the form of RECORDED (some 20 minutes on 6
  cores).
"""

import itertools
import multiprocessing
import os
import random
import re
import sys

from sbox_tables import (ALL, INPUT_TABLES, INPUTS, check_circuit, input_bits, output_table,
                         output_value, sbox_value)

try:
    import numpy  # the searches' tables; --verify runs without it
except ModuleNotFoundError as missing:
    if missing.name != "numpy":
        raise
    numpy = None
if numpy is not None:
    import select_circuit_search
    import ternary_circuit_search

# The binary gates: name, function of the two truth tables.
OPERATIONS = {
    "and": lambda a, b: a & b,
    "or": lambda a, b: a | b,
    "xor": lambda a, b: a ^ b,
    "andnot": lambda a, b: ~a & b & ALL,  # ~a & b
}


class Circuit:
    """Gates over the six inputs: (operation, first, second) and their tables."""

    def __init__(self):
        self.gates = [("input", k, None) for k in range(INPUTS)]
        self.tables = list(INPUT_TABLES)
        self.index = {table: i for i, table in enumerate(self.tables)}
        self._array = None
        self._inner = None

    def copy(self):
        other = Circuit.__new__(Circuit)
        other.gates = list(self.gates)
        other.tables = list(self.tables)
        other.index = dict(self.index)
        other._array = self._array
        other._inner = self._inner
        return other

    def add(self, operation, first, second=None):
        if operation == "not":
            table = ~self.tables[first] & ALL
        else:
            table = OPERATIONS[operation](self.tables[first], self.tables[second])
        if table in self.index:
            return self.index[table]
        self.gates.append((operation, first, second))
        self.tables.append(table)
        self.index[table] = len(self.tables) - 1
        return len(self.tables) - 1

    def adopt(self, other):
        """Takes over other's gates (a copy of this circuit, grown)."""
        self.gates, self.tables, self.index = other.gates, other.tables, other.index
        self._array = other._array
        self._inner = other._inner

    def array(self):
        """The tables as a numpy array (cached until the next gate)."""
        if self._array is None or len(self._array) != len(self.tables):
            self._array = numpy.array(self.tables, dtype=numpy.uint64)
        return self._array

    def inner(self):
        """The table of every first gate of inner_pairs over the tables
        (cached until the next gate: two_gates and three_gates both start
        from them, and the same circuit is asked of many targets)."""
        count = len(self.tables)
        if self._inner is None or self._inner[0] != count:
            tables = self.array()
            firsts, seconds, kinds = inner_pairs(count)
            a, b = tables[firsts], tables[seconds]
            h = numpy.where(kinds == 0, ~a & b,
                            numpy.where(kinds == 1, a & b, numpy.where(kinds == 2, a | b, a ^ b)))
            self._inner = (count, h)
        return self._inner[1]

    def size(self):
        return len(self.gates) - INPUTS


def matches(table, target, mask):
    return (table ^ target) & mask == 0


def find_existing(circuit, target, mask):
    for i, table in enumerate(circuit.tables):
        if matches(table, target, mask):
            return i
    return None


# When not None, a random.Random that makes the choices among equally good
# gates and splits (a randomised search; seeded, so still repeatable);
# otherwise the first found is taken.
RANDOM = None
# Of the one-gate matches of each kind, how many a random choice looks at.
PICK_LIMIT = 16


def pick(choices):
    """The first of choices (a non-empty sequence), or a random one."""
    return choices[0] if RANDOM is None else choices[RANDOM.randrange(len(choices))]


# What one_gate, two_gates and three_gates found for a target on a mask, by
# the circuit's tables: one search asks the same of the same gates many
# times (from other splits, and as the walk builds outputs again). Only the
# finding is kept; the random choice among what was found is made afresh,
# as it would be without this. Emptied for every seed's search.
FOUND = {}


def remembered(search, circuit, target, mask):
    """search(circuit, target, mask), from FOUND when it was asked before."""
    key = (search.__name__, target, mask, tuple(circuit.tables))
    if key not in FOUND:
        FOUND[key] = search(circuit, target, mask)
    return FOUND[key]


def one_gate(circuit, target, mask):
    """A new gate over two existing ones (or the complement of one) that
    equals target on mask: (operation, first, second) or None. Of several,
    the first with the lowest (first, second) pair of existing gates."""
    found = remembered(one_gate_matches, circuit, target, mask)
    if found is None:
        return None
    complements, pairs = found
    if complements is not None:
        return ("not", int(pick(complements)), None)
    return pairs[pick(range(len(pairs)))][1]


def one_gate_matches(circuit, target, mask):
    """What one_gate picks from: (the gates whose complement fits, None)
    when there are some, else (None, up to PICK_LIMIT fitting gates of each
    kind over two gates, ordered: ((first, second, kind rank), gate)), or
    None."""
    tables = circuit.array()
    count = len(tables)
    m = numpy.uint64(mask)
    want = numpy.uint64(target & mask)
    hits = numpy.flatnonzero((~tables & m) == want)
    if hits.size:
        return hits, None
    a = tables[:, None]
    b = tables[None, :]
    upper = numpy.triu(numpy.ones((count, count), dtype=bool), 1)
    found = []
    for rank, (operation, values, swap) in enumerate((
            ("and", a & b, False), ("or", a | b, False), ("xor", a ^ b, False),
            ("andnot", ~a & b, False), ("andnot", ~b & a, True))):
        for hit in numpy.flatnonzero(((values & m) == want) & upper)[:PICK_LIMIT]:
            i, j = divmod(int(hit), count)
            found.append(((i, j, rank), (operation, j, i) if swap else (operation, i, j)))
    if not found:
        return None
    found.sort()
    return None, found


_PAIRS = {}


def inner_pairs(count):
    """Every first gate h = op(a, b) over count existing gates, as arrays of
    a, b and op (an index into INNER), in a fixed order: by a, then b, then
    op. AND-NOT takes both orders of a pair, the others one."""
    if count not in _PAIRS:
        a, b = numpy.meshgrid(numpy.arange(count), numpy.arange(count), indexing="ij")
        a, b = a.ravel(), b.ravel()
        both, upper = a != b, a < b
        firsts = numpy.concatenate([a[both], a[upper], a[upper], a[upper]])
        seconds = numpy.concatenate([b[both], b[upper], b[upper], b[upper]])
        kinds = numpy.concatenate([numpy.zeros(both.sum(), int)] +
                                  [numpy.full(upper.sum(), k) for k in (1, 2, 3)])
        order = numpy.lexsort((kinds, seconds, firsts))
        _PAIRS[count] = (firsts[order], seconds[order], kinds[order])
    return _PAIRS[count]


INNER = ("andnot", "and", "or", "xor")


def two_gates(circuit, target, mask):
    """Two new gates, h = op(a, b) and then op2(h, c) with a, b, c existing,
    equal to target on mask: [(op, a, b), (op2, h, c)] or None, with h
    written as -1 (the first new gate). Of several, the first h in
    inner_pairs order, and for it the first outer form and lowest c."""
    found = remembered(two_gate_matches, circuit, target, mask)
    if found is None:
        return None
    hits, forms, cs = found
    at = pick(range(len(hits)))
    firsts, seconds, kinds = inner_pairs(len(circuit.tables))
    k = hits[at]
    inner = (INNER[int(kinds[k])], int(firsts[k]), int(seconds[k]))
    form, c = OUTER[forms[at]], int(cs[at])
    if form == "notc":
        return [inner, ("andnot", c, -1)]
    if form == "noth":
        return [inner, ("andnot", -1, c)]
    return [inner, (form, -1, c)]


# The outer forms of two_gates, in the order they are tried.
OUTER = ("xor", "and", "notc", "or", "noth")


def two_gate_matches(circuit, target, mask):
    """What two_gates picks from: the gates h (their numbers in inner_pairs,
    in order) that some outer form completes, and for each the first such
    form (an index into OUTER) and its lowest c, or None."""
    tables = circuit.array()
    count = len(tables)
    m = numpy.uint64(mask)
    t = numpy.uint64(target)
    want = numpy.uint64(target & mask)
    h = circuit.inner()
    none = count + 1
    # For each outer form, the first c that completes each h (none if no c).
    forms = []
    forms.append(("xor", first_equal(tables & m, (t ^ h) & m, none)))
    supersets = numpy.flatnonzero((want & ~tables & m) == 0)
    subsets = numpy.flatnonzero((tables & ~t & m) == 0)
    disjoint = numpy.flatnonzero((tables & want) == 0)

    def first_c(rows, candidates, completes):
        result = numpy.full(h.size, none)
        if rows.size == 0 or candidates.size == 0:
            return result
        ok = completes(h[rows][:, None], tables[candidates][None, :])
        some = ok.any(axis=1)
        result[rows[some]] = candidates[ok[some].argmax(axis=1)]
        return result

    covers = numpy.flatnonzero((want & ~h & m) == 0)  # target = h & c or ~c & h
    inside = numpy.flatnonzero((h & ~t & m) == 0)  # target = h | c
    outside = numpy.flatnonzero((h & want) == 0)  # target = ~h & c
    forms.append(("and", first_c(covers, supersets, lambda h, c: (h & c & m) == want)))
    forms.append(("notc", first_c(covers, disjoint, lambda h, c: (h & ~c & m) == want)))
    forms.append(("or", first_c(inside, subsets, lambda h, c: ((h | c) & m) == want)))
    forms.append(("noth", first_c(outside, supersets, lambda h, c: (~h & c & m) == want)))
    assert tuple(form for form, _ in forms) == OUTER
    found = numpy.zeros(h.size, dtype=bool)
    for _, c in forms:
        found |= c < none
    hits = numpy.flatnonzero(found)
    if hits.size == 0:
        return None
    completions = numpy.array([c[hits] for _, c in forms])
    first = (completions < none).argmax(axis=0)
    return hits, first, completions[first, numpy.arange(hits.size)]


def three_gates(circuit, target, mask):
    """Three new gates, h1 = op(a, b), h2 = op'(c, d) over existing gates and
    h1 ^ h2, equal to target on mask: the steps (h1 and h2 written as -2 and
    -1) or None. Of several, the first h1 in inner_pairs order and for it
    the first h2."""
    found = remembered(three_gate_matches, circuit, target, mask)
    if found is None:
        return None
    hits, partners = found
    at = pick(range(len(hits)))
    firsts, seconds, kinds = inner_pairs(len(circuit.tables))
    return [(INNER[int(kinds[k])], int(firsts[k]), int(seconds[k]))
            for k in (hits[at], partners[at])] + [("xor", -2, -1)]


def three_gate_matches(circuit, target, mask):
    """What three_gates picks from: the gates h1 (numbers in inner_pairs)
    for which some h2 gives the target as h1 ^ h2, and for each the first
    such h2, or None."""
    m = numpy.uint64(mask)
    wanted = numpy.uint64(target & mask)
    masked = circuit.inner() & m
    count = masked.size
    # h1 ^ h2 = target on mask pairs each value v with v ^ wanted, so both
    # sort together under the lower of the two: h1 has an h2 when its
    # group holds a value of the other side, and the first of those is h2.
    lower = numpy.minimum(masked, masked ^ wanted)
    order, starts = equal_runs(lower)
    group = numpy.cumsum(starts) - 1
    firsts = numpy.flatnonzero(starts)
    if not wanted:
        # Every value is its own partner: h2 is the first gate equal to h1.
        partners = numpy.empty(count, dtype=numpy.intp)
        partners[order] = order[firsts[group]]
        return numpy.arange(count), partners
    upper = (masked != lower)[order]
    place = numpy.arange(count)
    first_upper = numpy.minimum.reduceat(numpy.where(upper, place, count), firsts)
    first_lower = numpy.minimum.reduceat(numpy.where(upper, count, place), firsts)
    partner_place = numpy.where(upper, first_lower[group], first_upper[group])
    found = numpy.zeros(count, dtype=bool)
    found[order] = partner_place < count
    hits = numpy.flatnonzero(found)
    if hits.size == 0:
        return None
    partners = numpy.empty(count, dtype=numpy.intp)
    partners[order] = order[numpy.minimum(partner_place, count - 1)]
    return hits, partners[hits]


# An odd multiplier: a word times it, its upper bits, is a hash that
# spreads values that differ anywhere.
HASH = numpy.uint64(0x9E3779B97F4A7C15)


def equal_runs(values):
    """A stable order of values (numpy words) that puts equal ones next to
    each other, and where each run of equal ones starts in it: (order,
    boolean row). Sorted by a 32-bit hash, 16 bits at a time: NumPy sorts
    16-bit keys stably by radix, many times faster than 64-bit words. Only
    if two different values share a hash (seldom), by the values."""
    hashed = (values * HASH) >> numpy.uint64(32)
    order = numpy.argsort(hashed.astype(numpy.uint16), kind="stable")
    order = order[numpy.argsort((hashed >> numpy.uint64(16)).astype(numpy.uint16)[order],
                                kind="stable")]
    ordered = values[order]
    differ = ordered[1:] != ordered[:-1]
    in_order = hashed[order]
    if (differ & (in_order[1:] == in_order[:-1])).any():
        order = numpy.argsort(values, kind="stable")
        ordered = values[order]
        differ = ordered[1:] != ordered[:-1]
    return order, numpy.r_[True, differ]


# Scratch for first_equal: a slot for every 16-bit hash, -1 when empty (and
# left so after each use).
_SLOTS = numpy.full(1 << 16, -1, dtype=numpy.intp)


def first_equal(keys, queries, none):
    """For each of queries, the first position in keys (few) with the same
    value, or none: a numpy row. Keys go into _SLOTS by a 16-bit hash, so
    each query is looked up once; a binary search if two different keys
    share a slot."""
    distinct, first = numpy.unique(keys, return_index=True)
    slots = (distinct * HASH) >> numpy.uint64(48)
    if numpy.unique(slots).size < slots.size:
        order = numpy.argsort(keys, kind="stable")
        ordered = keys[order]
        at = numpy.minimum(numpy.searchsorted(ordered, queries), keys.size - 1)
        return numpy.where(ordered[at] == queries, order[at], none)
    _SLOTS[slots] = first
    found = _SLOTS[(queries * HASH) >> numpy.uint64(48)]
    _SLOTS[slots] = -1
    return numpy.where((found >= 0) & (keys[found] == queries), found, none)


def apply_steps(circuit, steps):
    """Adds the gates of one_gate, two_gates or three_gates (where -1 stands
    for the gate the step before added, -2 for the one before that);
    returns the last one."""
    added = []
    for operation, first, second in steps:
        first = added[first] if first is not None and first < 0 else first
        second = added[second] if second is not None and second < 0 else second
        added.append(circuit.add(operation, first, second))
    return added[-1]


# Whether build_small also looks for three new gates (h1 ^ h2).
THREE_GATES = True


def build_small(circuit, target, mask):
    """target on mask from at most two new gates (three when THREE_GATES),
    added to circuit: the gate, or None (circuit unchanged)."""
    found = find_existing(circuit, target, mask)
    if found is not None:
        return found
    for search in (one_gate, two_gates, three_gates) if THREE_GATES else (one_gate, two_gates):
        steps = search(circuit, target, mask)
        if steps is not None:
            return apply_steps(circuit, steps if isinstance(steps, list) else [steps])
    return None


def joins(x_table, first_on_zero, f, target, mask):
    """The ways to finish a split after f is built for one half: for each,
    the target and mask of g on the other half and a function that adds the
    joining gates to circuit given x, f and g."""
    half = mask & (x_table if first_on_zero else ~x_table & ALL)
    result = []
    # out = f ^ (x & g), or f ^ (~x & g) when f was built for x = 1.
    result.append((target ^ f, half, "xor"))
    if f & ~target & half == 0:  # f inside target there: out = f | (x & g)
        result.append((target, half & ~f & ALL, "or"))
    if target & ~f & half == 0:  # f covers target there: out = f & ~(x & ~g)
        result.append((target, half & f, "and"))
    return result


def add_join(circuit, x, f, g, join, first_on_zero):
    if first_on_zero:
        if join == "and":  # f & ~(x & ~g)
            return circuit.add("andnot", circuit.add("andnot", g, x), f)
        selected = circuit.add("and", x, g)
    else:
        if join == "and":  # f & (x | g): on x = 0, f & g
            return circuit.add("and", circuit.add("or", x, g), f)
        selected = circuit.add("andnot", x, g)
    return circuit.add(join, f, selected)


def build_part(circuit, target, mask, used, depth):
    """One part of a split: searched depth - 1 splits further when depth > 0
    (always found), otherwise from at most two new gates (or None)."""
    if depth > 0:
        return build(circuit, target, mask, used, depth - 1)
    return build_small(circuit, target, mask)


def matching_gates(circuit, target, mask, limit):
    """Up to limit existing gates equal to target on mask, lowest first."""
    tables = circuit.array()
    hits = numpy.flatnonzero(((tables ^ numpy.uint64(target)) & numpy.uint64(mask)) == 0)
    return [int(i) for i in hits[:limit]]


# How many existing gates a split tries as its first half besides the one
# built for it: each computes the half alike but differs on the other half,
# which changes what is left for the second.
HALF_CHOICES = 6


def build(circuit, target, mask, used, depth=1):
    """Adds gates to circuit that compute target on mask; returns the gate.
    used: the input bits already split on along this path; depth: how many
    splits further each half is searched."""
    found = build_small(circuit, target, mask)
    if found is not None:
        return found
    best = None
    ties = 0
    for x in range(INPUTS):
        if x in used:
            continue
        x_table = INPUT_TABLES[x]
        for first_on_zero in (True, False):
            first_half = mask & (~x_table & ALL if first_on_zero else x_table)
            trial = circuit.copy()
            halves = []
            f = build_part(trial, target, first_half, used | {x}, depth)
            if f is not None:
                halves.append((trial, f))
            halves += [(circuit, e) for e in matching_gates(circuit, target, first_half,
                                                               HALF_CHOICES) if e != f]
            for start, f in halves:
                for g_target, g_mask, join in joins(x_table, first_on_zero, start.tables[f],
                                                    target, mask):
                    joined = start.copy()
                    g = build_part(joined, g_target, g_mask, used | {x}, depth)
                    if g is None:
                        continue
                    out = add_join(joined, x, f, g, join, first_on_zero)
                    if best is None or joined.size() < best[0].size():
                        best, ties = (joined, out), 1
                    elif joined.size() == best[0].size() and RANDOM is not None:
                        # Ties kept at random, each with equal chance.
                        ties += 1
                        if RANDOM.randrange(ties) == 0:
                            best = (joined, out)
    if best is None:
        # No split finishes within two gates a half: split on the first free
        # bit and go on down.
        x = min(set(range(INPUTS)) - used)
        x_table = INPUT_TABLES[x]
        f = build(circuit, target, mask & ~x_table & ALL, used | {x}, depth)
        g_target, g_mask, join = joins(x_table, True, circuit.tables[f], target, mask)[0]
        g = build(circuit, g_target, g_mask, used | {x}, depth)
        return add_join(circuit, x, f, g, join, True)
    chosen, out = best
    circuit.adopt(chosen)
    return out


def restrict(circuit, keep):
    """A new circuit of the gates keep (indices in circuit, in order) and
    the inputs: (circuit, the new index of each kept gate)."""
    other = Circuit()
    moved = {k: k for k in range(INPUTS)}
    for i in keep:
        operation, first, second = circuit.gates[i]
        moved[i] = other.add(operation, moved[first], moved.get(second))
    return other, moved


def rebuild(box, circuit, outputs, bits, depth):
    """Builds the outputs bits again, in that order, with the gates the other
    outputs need at hand: (size, circuit, outputs)."""
    kept = [outputs[b] for b in range(4) if b not in bits]
    other, moved = restrict(circuit, prune(circuit, kept))
    result = [moved[o] if b not in bits else None for b, o in enumerate(outputs)]
    for bit in bits:
        result[bit] = build(other, output_table(box, bit), ALL, frozenset(), depth)
    return len(prune(other, result)), other, result


def wander(box, size, circuit, outputs, depth, steps):
    """A random walk over circuits: steps times, one, two or three outputs
    (chosen by RANDOM, in an order it chooses) is built again with the others' gates at hand,
    and taken when it needs no more gates than before. Returns the smallest
    circuit seen: (size, circuit, outputs)."""
    groups = [bits for count in (1, 2, 3) for bits in itertools.permutations(range(4), count)]
    best = current = (size, circuit, outputs)
    for _ in range(steps):
        bits = groups[RANDOM.randrange(len(groups))]
        trial = rebuild(box, current[1], current[2], bits, depth)
        if trial[0] <= current[0]:
            current = trial
            if trial[0] < best[0]:
                best = trial
    return best


# How deep build searches, and how many steps each seed's walk takes.
DEPTH = 1
WALK_STEPS = 80

# The seed that gave the smallest circuit for each S-box in the longest
# search run so far (--search-longer); the default derivation runs only
# these.
BEST_SEEDS = [2, 36, 47, 48, 10, 44, 8, 49]


def derive_with_seed(job):
    """The circuit for S-box box from one seeded run: the outputs built in
    an order the seed picks, then WALK_STEPS steps of wander.
    (size, circuit, [gate of output 0, ..., gate of output 3])."""
    global RANDOM
    box, seed = job
    RANDOM = random.Random(f"S{box + 1} seed {seed}")
    FOUND.clear()
    try:
        order = list(range(4))
        RANDOM.shuffle(order)
        circuit = Circuit()
        outputs = [None] * 4
        for bit in order:
            outputs[bit] = build(circuit, output_table(box, bit), ALL, frozenset(), DEPTH)
        size = len(prune(circuit, outputs))
        return wander(box, size, circuit, outputs, DEPTH, WALK_STEPS)
    finally:
        RANDOM = None
        FOUND.clear()


def derive_all(seeds=None):
    """For each S-box, the circuit from its seed in BEST_SEEDS; or, given
    seeds (a range), the smallest over those and the recorded one (the
    lowest such seed on a tie, so the result does not depend on how the
    work was shared out)."""
    jobs = list(enumerate(BEST_SEEDS))
    if seeds is not None:
        jobs += [(box, seed) for seed in seeds for box in range(8) if seed != BEST_SEEDS[box]]
    with multiprocessing.Pool(min(6, os.cpu_count() or 1)) as pool:
        results = pool.map(derive_with_seed, jobs, chunksize=1)
    best = {}
    for (box, seed), (size, circuit, outputs) in zip(jobs, results):
        if box not in best or (size, seed) < best[box][:2]:
            best[box] = (size, seed, circuit, outputs)
    if seeds is not None:
        print("BEST_SEEDS = " + str([best[box][1] for box in range(8)]), file=sys.stderr)
    return [best[box][2:] for box in range(8)]


def prune(circuit, outputs):
    """Drops gates no output depends on (left over from abandoned trials);
    returns the live gates in order and the new numbering."""
    live = set()
    stack = list(outputs)
    while stack:
        i = stack.pop()
        if i in live:
            continue
        live.add(i)
        operation, first, second = circuit.gates[i]
        if operation != "input":
            stack.append(first)
            if second is not None:
                stack.append(second)
    return sorted(i for i in live if i >= INPUTS)


def evaluate(circuit, order, outputs, x):
    """Runs the circuit on input value x (0..63): the 4-bit output."""
    values = dict(enumerate(input_bits(x)))
    for i in order:
        operation, first, second = circuit.gates[i]
        a = values[first]
        b = values[second] if second is not None else 0
        values[i] = {"not": 1 - a, "and": a & b, "or": a | b, "xor": a ^ b,
                     "andnot": (1 - a) & b}[operation]
    return output_value(values[outputs[bit]] for bit in range(4))


def check(box, circuit, order, outputs):
    check_circuit(box, lambda x: evaluate(circuit, order, outputs, x))


def expression(operation, first, second):
    return {"not": f"~{first}", "and": f"{first} & {second}", "or": f"{first} | {second}",
            "xor": f"{first} ^ {second}", "andnot": f"~{first} & {second}"}[operation]


def function_head(box, count):
    """The comment and signature that open S-box box's function."""
    return [f"// S{box + 1}: {count} gates.",
            "template <typename Word>",
            f"inline void sbox{box + 1}(Word x1, Word x2, Word x3, Word x4, Word x5, Word x6, "
            "Word& y1, Word& y2,",
            "                  Word& y3, Word& y4) noexcept {"]


def emit(box, circuit, order, outputs):
    names = {k: f"x{k + 1}" for k in range(INPUTS)}
    lines = function_head(box, len(order))
    for number, i in enumerate(order, start=1):
        operation, first, second = circuit.gates[i]
        names[i] = f"t{number}"
        text = expression(operation, names[first], names.get(second))
        lines.append(f"    const Word {names[i]} = {text};")
    for bit in range(4):
        lines.append(f"    y{bit + 1} ^= {names[outputs[bit]]};")
    lines.append("}")
    return lines


def generate(seeds=None):
    header = [
        "// Generated by generate_sbox_circuits.py from the FIPS 46-3 S-box tables; do not",
        "// edit. Each sboxN takes the six input bits of S-box N (x1 the first, most",
        "// significant) and XORs its four output bits (y1 the most significant) into",
        "// y1..y4, for every block of a bitsliced word at once. Gates are AND, OR, XOR,",
        "// NOT and AND-NOT (~a & b).",
        "",
    ]
    body = []
    total = 0
    for box, (circuit, outputs) in enumerate(derive_all(seeds)):
        order = prune(circuit, outputs)
        check(box, circuit, order, outputs)
        total += len(order)
        print(f"S{box + 1}: {len(order)} gates", file=sys.stderr)
        body += emit(box, circuit, order, outputs) + [""]
    print(f"total: {total} gates, {total / 8:.1f} a box", file=sys.stderr)
    summary = [f"// {total} gates in all, {total / 8:.1f} an S-box.", ""]
    return "\n".join(header + summary + body).rstrip("\n") + "\n"


def committed_functions(path, pattern):
    """The (number, text) of each S-box function in the committed file, found
    by pattern; exits unless there are exactly sbox1 to sbox8."""
    with open(path, encoding="utf-8") as committed:
        functions = re.findall(pattern, committed.read(), re.S)
    if sorted(int(number) for number, _ in functions) != list(range(1, 9)):
        raise SystemExit(f"{path}: expected the functions sbox1 to sbox8")
    return functions


def verify_committed(path):
    """Runs the committed C++ circuits, parsed as written, on every input."""
    functions = committed_functions(path, r"void sbox(\d)\((.*?)\n}")
    operand = r"(~?)(\w+)"
    for number, body in functions:
        box = int(number) - 1
        statements = re.findall(r"(?:const Word (t\d+) =|(y\d) \^=) ([^;]+);", body)
        for x in range(64):
            values = {f"x{k + 1}": bit for k, bit in enumerate(input_bits(x))}
            values.update({f"y{k + 1}": 0 for k in range(4)})
            for target, output, expr in statements:
                terms = re.fullmatch(operand + r"(?: ([&|^]) " + operand + r")?", expr.strip())
                if terms is None:
                    raise SystemExit(f"{path}: S{box + 1}: cannot read '{expr}'")
                negate_a, a, operation, negate_b, b = terms.groups()
                value = values[a] ^ (1 if negate_a else 0)
                if operation:
                    other = values[b] ^ (1 if negate_b else 0)
                    value = {"&": value & other, "|": value | other, "^": value ^ other}[operation]
                if target:
                    values[target] = value
                else:
                    values[output] ^= value
            result = output_value(values[f"y{k + 1}"] for k in range(4))
            if result != sbox_value(box, x):
                raise SystemExit(f"{path}: S{box + 1} differs from FIPS 46-3 at input {x}")
    print(f"{path}: all eight circuits match FIPS 46-3 on every input", file=sys.stderr)


def main():
    arguments = sys.argv[1:]
    # The circuits live beside the bitsliced engine that includes them.
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                        "src", "transform", "des", "bitsliced")
    paths = {"binary": os.path.join(here, "sbox_circuits.inc"),
             "ternary": os.path.join(here, TERNARY_FILE)}
    paths.update({name: os.path.join(here, file) for name, file in SELECT_FILES.items()})
    if "--ternary" in arguments:
        paths = {"ternary": paths["ternary"]}
    elif "--select" in arguments:
        paths = {name: paths[name] for name in SELECT_FILES}
    jobs = int(arguments[arguments.index("--jobs") + 1]) if "--jobs" in arguments else None
    longer = None
    select_longer = None
    if "--search-longer" in arguments:
        if "--select" in arguments:
            select_longer = select_circuit_search.LONGER
        else:
            longer = ternary_circuit_search.LONGER
    if "--verify" not in arguments and numpy is None:
        raise SystemExit("generate_sbox_circuits.py: the searches need numpy (Debian's "
                         "python3-numpy); only --verify runs without it")
    if "--verify" in arguments:
        if "binary" in paths:
            verify_committed(paths["binary"])
        if "ternary" in paths:
            verify_ternary(paths["ternary"])
        for name in SELECT_FILES:
            if name in paths:
                verify_select(name, paths[name])
        return
    seeds = None
    if "--search-longer" in arguments and "binary" in paths:
        at = arguments.index("--search-longer")
        count, first = (arguments[at + 1:at + 3] + ["0"])[:2]
        seeds = range(int(first), int(first) + int(count))
        longer = None
    texts = {}
    if "binary" in paths:
        texts["binary"] = generate(seeds)
    if "ternary" in paths:
        texts["ternary"] = generate_ternary(jobs, longer)
    selects = [name for name in SELECT_FILES if name in paths]
    if selects:
        texts.update(generate_selects(selects, jobs, select_longer))
    if "--check" in arguments:
        for kind, text in texts.items():
            with open(paths[kind], encoding="utf-8") as committed:
                if committed.read() != text:
                    raise SystemExit(f"{paths[kind]} differs from what the generator derives")
        return
    for kind, text in texts.items():
        with open(paths[kind], "w", encoding="utf-8") as out:
            out.write(text)



# The circuits of three-input gates, written to sbox_circuits_ternary.inc.

TERNARY_FILE = "sbox_circuits_ternary.inc"


def ternary_fusion(gates, outputs):
    """The outputs whose last gate is folded into the XOR into y: {bit:
    (function over (y, a, b), a, b)} for each output whose gate takes at
    most two signals and feeds nothing else, and for each output that is
    the complement of a signal (y ^ ~t)."""
    uses = {}
    for function, *args in gates:
        for signal in set(args):
            uses[signal] = uses.get(signal, 0) + 1
    for signal, _ in outputs:
        uses[signal] = uses.get(signal, 0) + 1
    fused = {}
    for bit, (signal, negated) in enumerate(outputs):
        if negated:
            inner = lambda y, a, b: a ^ 1
            fused[bit] = (signal, signal, inner)
            continue
        if signal < INPUTS or uses[signal] > 1:
            continue
        function, a, b, c = gates[signal - INPUTS]
        if len({a, b, c}) > 2:
            continue
        # simplify() leaves a two-signal gate as (a, b, b).
        fused[bit] = (a, b, lambda y, p, q, f=function: f >> (p << 2 | q << 1 | q) & 1)
    return {bit: (sum((y ^ inner(y, p, q)) << (y << 2 | p << 1 | q)
                      for y in (0, 1) for p in (0, 1) for q in (0, 1)), a, b)
            for bit, (a, b, inner) in fused.items()}


def emit_ternary(box, gates, outputs):
    fused = ternary_fusion(gates, outputs)
    skipped = {outputs[bit][0] for bit in fused if not outputs[bit][1]}
    count = len(gates) + sum(1 for _, negated in outputs if negated)
    statements = [("gate", i, function, [a, b, c])
                  for i, (function, a, b, c) in enumerate(gates, start=INPUTS) if i not in skipped]
    for bit, (signal, _) in enumerate(outputs):
        if bit in fused:
            function, a, b = fused[bit]
            statements.append(("fused", bit, function, [a, b]))
        else:
            statements.append(("xor", bit, None, [signal]))
    body = statement_lines(schedule_for_destructive_gates(statements),
                           lambda function, names: f"ternary<0x{function:02x}>({', '.join(names)})")
    return function_head(box, count) + body + ["}"], count, len(fused)


def statement_lines(statements, call):
    """The lines of a circuit's scheduled statements, (kind, target, function
    or gate kind, arguments) as the schedulers give them: a gate as const
    Word tN = call(function, its arguments' names), a fused output as y =
    call(function, [y and its arguments' names]), an output's XOR as y ^= t."""
    names = {k: f"x{k + 1}" for k in range(INPUTS)}
    body = []
    for kind, target, function, arguments in statements:
        arguments = [names[signal] for signal in arguments]
        if kind == "gate":
            names[target] = f"t{len(names) - INPUTS + 1}"
            body.append(f"    const Word {names[target]} = {call(function, arguments)};")
        elif kind == "fused":
            output = f"y{target + 1}"
            body.append(f"    {output} = {call(function, [output] + arguments)};")
        else:
            body.append(f"    y{target + 1} ^= {arguments[0]};")
    return body


def reorder_arguments(function, arguments, first):
    """The same gate with arguments[first] moved to the front: (function,
    arguments) with the function's bits renumbered to match."""
    order = [first] + [k for k in range(3) if k != first]
    renumbered = 0
    for index in range(8):
        bits = [(index >> 2) & 1, (index >> 1) & 1, index & 1]
        old = [0, 0, 0]
        for place, k in enumerate(order):
            old[k] = bits[place]
        if function >> (old[0] << 2 | old[1] << 1 | old[2]) & 1:
            renumbered |= 1 << index
    return renumbered, [arguments[k] for k in order]


def schedule_by_last_use(statements, score, placed):
    """Orders a circuit's statements, (kind, target, function or gate kind,
    arguments), for gates that write over an argument: among the statements
    whose arguments are ready, the one that score(statement, ending, index)
    ranks highest goes next, ending being its arguments at their last use;
    placed(statement, remaining) gives the statement as it is written once
    its arguments' uses are counted down."""
    remaining = {}
    for _, _, _, arguments in statements:
        for signal in arguments:
            remaining[signal] = remaining.get(signal, 0) + 1
    ready = set(range(INPUTS))
    pending = list(range(len(statements)))
    ordered = []
    while pending:
        best = None
        for index in pending:
            arguments = statements[index][3]
            if not all(signal in ready for signal in arguments):
                continue
            ending = [signal for signal in set(arguments)
                      if remaining[signal] == arguments.count(signal)]
            rank = score(statements[index], ending, index)
            if best is None or rank > best[0]:
                best = (rank, index)
        index = best[1]
        pending.remove(index)
        kind, target, _, arguments = statements[index]
        for signal in arguments:
            remaining[signal] -= 1
        if kind == "gate":
            ready.add(target)
        ordered.append(placed(statements[index], remaining))
    return ordered


def schedule_for_destructive_gates(statements):
    """Orders a circuit's statements for vpternlogq, which writes its result
    over its first argument: where that argument is still needed afterwards
    the compiler must copy it first. Among the statements whose arguments are
    ready, an output's XOR goes first (it ends its signal), then a gate that
    is the last use of one of its arguments, that argument moved to the
    front; ties go to the earlier statement, so the order is deterministic.
    statements: (kind, target, function, arguments) with kind "gate",
    "xor" (y ^= t) or "fused" (y = ternary<F>(y, a, b))."""
    def score(statement, ending, index):
        return (statement[0] != "gate", len(ending) > 0, len(ending), -index)

    def lead_with_an_ended_argument(statement, remaining):
        kind, target, function, arguments = statement
        if kind == "gate":
            ended = [k for k, signal in enumerate(arguments) if remaining[signal] == 0]
            if ended and ended[0] != 0:
                function, arguments = reorder_arguments(function, arguments, ended[0])
        return (kind, target, function, arguments)

    return schedule_by_last_use(statements, score, lead_with_an_ended_argument)


def generate_ternary(processes, longer):
    if longer:
        circuits = ternary_circuit_search.search_longer(processes, *longer)
    else:
        circuits = ternary_circuit_search.derive_all(processes)
    body = []
    total = 0
    fused = 0
    for box, (gates, outputs) in enumerate(circuits):
        lines, count, folded = emit_ternary(box, gates, outputs)
        total += count
        fused += folded
        print(f"S{box + 1}: {count} ternary gates, {folded} fused", file=sys.stderr)
        body += lines + [""]
    print(f"total: {total} ternary gates, {total / 8:.1f} a box, {fused} outputs fused",
          file=sys.stderr)
    header = [
        "// Generated by generate_sbox_circuits.py from the FIPS 46-3 S-box tables; do not",
        "// edit. Each sboxN takes the six input bits of S-box N (x1 the first, most",
        "// significant) and XORs its four output bits (y1 the most significant) into",
        "// y1..y4, for every block of a bitsliced word at once. Every gate is a function",
        "// of three signals: ternary<F>(a, b, c) is bit (a << 2 | b << 1 | c) of F, as the",
        "// immediate of AVX-512's vpternlogq; the includer declares ternary. An output",
        "// whose last gate takes two signals is folded into its XOR, y = ternary<F>(y, a,",
        "// b), and counts one gate; a plain y ^= t is not counted.",
        "",
        f"// {total} gates in all, {total / 8:.1f} an S-box.",
        "",
        "namespace ternary_circuits {",
        "",
    ]
    return "\n".join(header + body + ["}  // namespace ternary_circuits", ""])


def verify_ternary(path):
    """Runs the committed ternary circuits, parsed as written, on every input
    at once (as truth tables), with y1..y4 starting all zero and all one."""
    gate = r"ternary<0x([0-9a-f]{2})>\((\w+), (\w+), (\w+)\)"
    forms = [re.compile(r"const Word (t\d+) = " + gate), re.compile(r"(y[1-4]) = " + gate),
             re.compile(r"(y[1-4]) \^= (\w+)")]

    def run(statement, values):
        match = next((m for m in (f.fullmatch(statement) for f in forms) if m), None)
        if match is None:
            return False
        operands = match.groups()[1:] if len(match.groups()) == 2 else match.groups()[2:]
        if any(name not in values for name in operands):
            return False
        if len(match.groups()) == 2:
            values[match[1]] ^= values[match[2]]
            return True
        function = int(match[2], 16)
        a, b, c = (values[name] for name in match.groups()[2:])
        value = 0
        for k in range(8):
            if function >> k & 1:
                value |= (a if k & 4 else ~a) & (b if k & 2 else ~b) & (c if k & 1 else ~c)
        values[match[1]] = value & ALL
        return True

    verify_on_tables(path, run)


def verify_on_tables(path, run):
    """Runs the committed circuits of path (the ternary or a NEON file),
    parsed as written, on every input at once (as truth tables), with y1..y4
    starting all zero and all one: run(statement, values) takes one
    statement, its white space folded, into values (a truth table by signal
    name), or returns False when it cannot read it. Exits at the first
    statement not read and at the first output that differs."""
    functions = committed_functions(path, r"void sbox(\d)\(.*?\) noexcept \{\n(.*?)\n}")
    for number, body in functions:
        box = int(number) - 1
        for start in (0, ALL):
            values = {f"x{k + 1}": INPUT_TABLES[k] for k in range(INPUTS)}
            values.update({f"y{k + 1}": start for k in range(4)})
            for statement in body.split(";")[:-1]:
                statement = " ".join(statement.split())
                if not run(statement, values):
                    raise SystemExit(f"{path}: S{box + 1}: cannot read '{statement}'")
            for bit in range(4):
                if values[f"y{bit + 1}"] ^ start != output_table(box, bit):
                    raise SystemExit(f"{path}: S{box + 1} differs from FIPS 46-3 in output "
                                     f"y{bit + 1}")
    print(f"{path}: all eight circuits match FIPS 46-3 on every input", file=sys.stderr)


# The circuits of NEON's gates, written to sbox_circuits_select.inc (bit
# select) and sbox_circuits_sha3.inc (bit select, EOR3 and BCAX), found by
# select_circuit_search.py.

SELECT_FILES = {"select": "sbox_circuits_select.inc", "sha3": "sbox_circuits_sha3.inc"}
SELECT_NAMESPACES = {"select": "select_circuits", "sha3": "sha3_circuits"}

# Each kind of gate as the circuits write it.
SELECT_FORMS = {
    "and": "{0} & {1}", "or": "{0} | {1}", "xor": "{0} ^ {1}", "andnot": "{0} & ~{1}",
    "ornot": "{0} | ~{1}", "not": "~{0}", "select": "bit_select({0}, {1}, {2})",
    "xor3": "eor3({0}, {1}, {2})", "bcax": "bcax({0}, {1}, {2})",
}


def schedule_neon(statements):
    """Orders a circuit's statements so that registers are freed early and
    a bit select, which overwrites one of its three registers, finds one of
    them at its last use where it can (the compiler then needs no copy):
    among the statements whose arguments are ready, an output's XOR goes
    first, then any but a bit select that is the last use of none of its
    arguments (it waits while something else can go), then a gate that is
    the last use of the most of its arguments; ties go to the earlier
    statement, so the order is deterministic.
    statements: (kind, target, gate kind, arguments) with kind "gate", "xor"
    (y ^= t) or "fused" (y = eor3(y, a, b) or bcax(y, a, b))."""
    def score(statement, ending, index):
        kind, _, gate, _ = statement
        copied = gate == "select" and not ending
        return (kind != "gate", not copied, len(ending), -index)

    return schedule_by_last_use(statements, score, lambda statement, remaining: statement)


def emit_select(name, box, gates, outputs):
    """The function of S-box box in the NEON gate set name: (lines, gates
    counted, outputs fused)."""
    fused = select_circuit_search.fused_outputs(name, gates, outputs)
    skipped = {outputs[bit] for bit in fused}
    statements = [("gate", i, kind, list(arguments))
                  for i, (kind, arguments) in enumerate(gates, start=INPUTS) if i not in skipped]
    for bit, signal in enumerate(outputs):
        if bit in fused:
            kind, arguments = gates[signal - INPUTS]
            statements.append(("fused", bit, select_circuit_search.FUSIBLE[kind],
                               list(arguments)))
        else:
            statements.append(("xor", bit, None, [signal]))
    body = statement_lines(schedule_neon(statements),
                           lambda gate, names: SELECT_FORMS[gate].format(*names))
    return function_head(box, len(gates)) + body + ["}"], len(gates), len(fused)


SELECT_HEADERS = {
    "select": [
        "// Every gate is one of NEON's logic instructions: AND (a & b), ORR (a | b),",
        "// EOR (a ^ b), BIC (a & ~b), ORN (a | ~b), MVN (~a) and the bit select",
        "// bit_select(a, b, m) = (a & m) | (b & ~m) (BSL, BIT or BIF, as the compiler",
        "// picks by the register it may overwrite); the includer declares bit_select.",
        "// A y ^= t is not counted.",
    ],
    "sha3": [
        "// Every gate is one of NEON's logic instructions: AND (a & b), ORR (a | b),",
        "// EOR (a ^ b), BIC (a & ~b), ORN (a | ~b), MVN (~a), the bit select",
        "// bit_select(a, b, m) = (a & m) | (b & ~m) (BSL, BIT or BIF), and ARMv8.2's",
        "// SHA3 eor3(a, b, c) = a ^ b ^ c (EOR3) and bcax(a, b, c) = a ^ (b & ~c)",
        "// (BCAX); the includer declares bit_select, eor3 and bcax. An output whose last",
        "// gate is an EOR or a BIC used nowhere else takes its XOR in the same",
        "// instruction, y = eor3(y, a, b) or y = bcax(y, a, b), and counts one gate; a",
        "// plain y ^= t is not counted.",
    ],
}


def generate_select(name, circuits):
    body = []
    total = 0
    fused = 0
    for box, (gates, outputs) in enumerate(circuits):
        lines, count, folded = emit_select(name, box, gates, outputs)
        total += count
        fused += folded
        print(f"{name} S{box + 1}: {count} gates, {count + 4 - folded} instructions with the "
              "output XORs", file=sys.stderr)
        body += lines + [""]
    instructions = total + 32 - fused
    print(f"{name} total: {total} gates, {total / 8:.1f} a box; {instructions} instructions "
          f"with the output XORs, {instructions / 8:.1f} a box", file=sys.stderr)
    header = [
        "// Generated by generate_sbox_circuits.py from the FIPS 46-3 S-box tables; do not",
        "// edit. Each sboxN takes the six input bits of S-box N (x1 the first, most",
        "// significant) and XORs its four output bits (y1 the most significant) into",
        "// y1..y4, for every block of a bitsliced word at once.",
        "//",
    ] + SELECT_HEADERS[name] + [
        "",
        f"// {total} gates in all, {total / 8:.1f} an S-box; with the XORs into y1..y4, "
        f"{instructions}",
        f"// instructions, {instructions / 8:.1f} an S-box.",
        "",
        f"namespace {SELECT_NAMESPACES[name]} {{",
        "",
    ]
    return "\n".join(header + body + [f"}}  // namespace {SELECT_NAMESPACES[name]}", ""])


def generate_selects(names, processes, longer):
    if longer:
        circuits = select_circuit_search.search_longer(names, processes, *longer)
    else:
        circuits = select_circuit_search.derive_all(names, processes)
    return {name: generate_select(name, circuits[name]) for name in names}


def verify_select(name, path):
    """Runs the committed NEON circuits, parsed as written, on every input
    at once (as truth tables), with y1..y4 starting all zero and all one;
    only the gates of the set are read."""
    signal = r"(x[1-6]|t\d+)"
    gates = {
        "and": rf"{signal} & {signal}", "or": rf"{signal} \| {signal}",
        "xor": rf"{signal} \^ {signal}", "andnot": rf"{signal} & ~{signal}",
        "ornot": rf"{signal} \| ~{signal}", "not": rf"~{signal}",
        "select": rf"bit_select\({signal}, {signal}, {signal}\)",
    }
    if name == "sha3":
        gates["xor3"] = rf"eor3\({signal}, {signal}, {signal}\)"
        gates["bcax"] = rf"bcax\({signal}, {signal}, {signal}\)"
    values_of = {
        "and": lambda a, b: a & b, "or": lambda a, b: a | b, "xor": lambda a, b: a ^ b,
        "andnot": lambda a, b: a & ~b, "ornot": lambda a, b: a | ~b, "not": lambda a: ~a,
        "select": lambda a, b, m: (a & m) | (b & ~m), "xor3": lambda a, b, c: a ^ b ^ c,
        "bcax": lambda a, b, c: a ^ (b & ~c),
    }
    forms = [(kind, re.compile(r"const Word (t\d+) = " + pattern)) for kind, pattern in
             gates.items()]
    xor = re.compile(r"(y[1-4]) \^= " + signal)
    fused = re.compile(r"(y[1-4]) = (eor3|bcax)\((y[1-4]), " + signal + ", " + signal + r"\)")

    def run(statement, values):
        match = xor.fullmatch(statement)
        if match and match[2] in values:
            values[match[1]] ^= values[match[2]]
            return True
        match = fused.fullmatch(statement) if name == "sha3" else None
        if match and match[1] == match[3] and all(s in values for s in match.groups()[3:]):
            kind = "xor3" if match[2] == "eor3" else "bcax"
            values[match[1]] = values_of[kind](values[match[1]], values[match[4]],
                                               values[match[5]]) & ALL
            return True
        for kind, form in forms:
            match = form.fullmatch(statement)
            if match and all(s in values for s in match.groups()[1:]):
                values[match[1]] = values_of[kind](*(values[s] for s in match.groups()[1:])) & ALL
                return True
        return False

    verify_on_tables(path, run)


if __name__ == "__main__":
    main()
