"""What the ternary and the NEON circuit searches share: a circuit whose
gates may take any three signals, which finds for a target the triples of
its signals that can give it (numpy looks at all triples at once) and
remembers what it found for the rest of the search, and running many
searches in parallel, keeping the best of each.

Needs numpy (Debian's python3-numpy); imports nothing of the searches or the
generator.
"""

import itertools
import multiprocessing

import numpy as np

from sbox_tables import ALL, INPUT_TABLES, INPUTS

U64 = np.uint64


class TripleIndex:
    """The triples of the first count signals of any circuit, in the order
    the searches number them: those of the six inputs in lexicographic order,
    then, for each later signal c, the pairs (a, b) before it in
    lexicographic order, each (a, b, c). As numpy rows of each triple's
    signals (first, second, third) and of its pair (a, b) as a number (pair,
    b * (b - 1) / 2 + a, which puts the pairs of every count of signals
    first), with the signals of each pair number (pair_first, pair_second).
    Every circuit's triples are a prefix of these, so they are made once,
    not for each circuit or gate."""

    def __init__(self, count):
        self.count = count
        inputs = list(itertools.combinations(range(INPUTS), 3))
        columns = [np.array([t[k] for t in inputs], dtype=np.intp) for k in range(3)]
        for c in range(INPUTS, count):
            a, b = np.triu_indices(c, 1)
            columns[0] = np.concatenate([columns[0], a])
            columns[1] = np.concatenate([columns[1], b])
            columns[2] = np.concatenate([columns[2], np.full(len(a), c, dtype=np.intp)])
        self.first, self.second, self.third = columns
        self.pair = self.second * (self.second - 1) // 2 + self.first
        self.pair_second = np.repeat(np.arange(count, dtype=np.intp), np.arange(count))
        self.pair_first = np.concatenate([np.arange(b, dtype=np.intp) for b in range(count)])


_INDEX = TripleIndex(64)


def triple_index(count):
    """A TripleIndex for at least count signals (grown when a circuit
    outgrows it, which the recorded searches never do)."""
    global _INDEX
    if _INDEX.count < count:
        _INDEX = TripleIndex(max(count, 2 * _INDEX.count))
    return _INDEX


# With this many triples left or fewer, separating checks them against all
# the remaining inputs at once rather than input by input.
FEW = 64


def triple_count(count):
    return count * (count - 1) * (count - 2) // 6


def bit_positions(word):
    """The positions of the bits set in word, lowest first."""
    positions = []
    while word:
        low = word & -word
        positions.append(low.bit_length() - 1)
        word ^= low
    return positions


class TripleCircuit:
    """The gates built for one S-box after its six inputs (the inputs' gates
    None; what a gate is, the search says), their truth tables (a list, and
    as a numpy array when asked), and the random choices of a seeded search
    (rng, None when unseeded). Subclasses add gates through append.

    A search asks the same question of the same signals many times over
    (the same target on the same mask, from other splits or from the second
    round over the outputs): what a circuit finds through remember is kept,
    by the signals' tables, in memo, which every circuit grown from it or
    restricted from those shares for the rest of the search."""

    def __init__(self):
        self.gates = [None] * INPUTS
        self.tables = list(INPUT_TABLES)
        self._array = None
        self._key = None
        self.memo = {}
        self.rng = None

    def copy(self):
        """A circuit that grows apart from this one: the lists are copied,
        the cached array and key (replaced, never changed in place) and the
        memo shared."""
        other = object.__new__(type(self))
        other.__dict__.update(self.__dict__)
        other.gates = list(self.gates)
        other.tables = list(self.tables)
        return other

    def size(self):
        return len(self.gates) - INPUTS

    def append(self, gate, table):
        """Adds gate, whose truth table is table: its signal."""
        self.gates.append(gate)
        self.tables.append(table)
        self._array = None
        self._key = None
        return len(self.tables) - 1

    @property
    def array(self):
        """The truth tables as a numpy array (made when first needed after a
        gate is added: many circuits are grown further before they are
        asked anything)."""
        if self._array is None:
            self._array = np.array(self.tables, dtype=U64)
        return self._array

    def remember(self, question, target, mask, answer):
        """What answer() gives for target on mask, asked as question (a name
        for what answer computes): kept in memo by the signals' tables, so
        asked again of the same signals it is not computed again. answer
        must depend on nothing but the tables, target and mask (not on rng:
        random choices are made from what it gives)."""
        if self._key is None:
            self._key = tuple(self.tables)
        key = (question, target, mask, self._key)
        if key not in self.memo:
            self.memo[key] = answer()
        return self.memo[key]

    def matching(self, target, mask):
        """Which signals equal target on mask: a boolean numpy row."""
        return ((self.array ^ U64(target)) & U64(mask)) == 0

    def triple(self, number):
        """The signals (a, b, c) of triple number."""
        index = triple_index(len(self.tables))
        return int(index.first[number]), int(index.second[number]), int(index.third[number])

    def separating(self, target, mask):
        """The numbers (ascending) of the triples (a, b, c) that some function
        of three arguments turns into target on mask: those that split the
        inputs into eight classes by their values none of which holds both an
        input where target is 1 and one where it is 0 (within mask). A numpy
        row."""
        count = len(self.tables)
        triples = triple_count(count)
        ones, zeros = target & mask, ~target & mask & ALL
        if not ones or not zeros:
            return np.arange(triples)
        # Checked one input x of the smaller side at a time against the whole
        # other side: a triple keeps x apart when, at every input of the
        # other side, one of its three signals differs from its value at x.
        # With each signal's differences from x as a word, that is three ORs
        # a triple, instead of masking its eight classes with both sides.
        if ones.bit_count() > zeros.bit_count():
            ones, zeros = zeros, ones
        other = U64(zeros)
        array = self.array
        at = np.array(bit_positions(ones), dtype=U64)[:, None]
        # differs[i, s]: the inputs of the other side where signal s differs
        # from its value at the i-th input of this side.
        differs = (array ^ (U64(0) - ((array >> at) & U64(1)))) & other
        index = triple_index(count)
        pairs = count * (count - 1) // 2
        pair_first, pair_second = index.pair_first[:pairs], index.pair_second[:pairs]
        # The first input against every triple, through its pair: a pair's
        # ORed word once, not once for each signal after it.
        word = differs[0]
        found = np.flatnonzero(((word[pair_first] | word[pair_second])[index.pair[:triples]] |
                                word[index.third[:triples]]) == other)
        # Then input by input while many are left (each keeps a third to a
        # half of them), and the rest at once against the few left.
        done = 1
        pair, third = index.pair[found], index.third[found]
        while done < len(differs) and len(found) > FEW:
            word = differs[done]
            apart = ((word[pair_first] | word[pair_second])[pair] | word[third]) == other
            found, pair, third = found[apart], pair[apart], third[apart]
            done += 1
        if done < len(differs) and len(found):
            rest = differs[done:]
            apart = (rest[:, index.first[found]] | rest[:, index.second[found]] |
                     rest[:, third]) == other
            found = found[apart.all(axis=0)]
        return found


def best_of(run, jobs, processes, key):
    """Runs run(job) for every job, on processes processes (None: every
    core), and keeps for each key(job) the result that compares lowest by
    its first item, the earliest such job on a tie (so the result does not
    depend on how the work was shared out): {key: result + (job,)}. run
    must be a module's own function (it is sent to the processes by name)."""
    with multiprocessing.Pool(processes) as pool:
        results = pool.map(run, jobs, chunksize=1)
    best = {}
    for job, result in zip(jobs, results):
        if key(job) not in best or result[0] < best[key(job)][0]:
            best[key(job)] = result + (job,)
    return best
