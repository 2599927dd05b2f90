"""What the ternary and the NEON circuit searches share: a circuit whose
gates may take any three signals, kept with every triple of its signals and
the triple's eight class masks as numpy rows (so that a search looks at all
triples at once), and running many searches in parallel, keeping the best
of each.

Needs numpy (Debian's python3-numpy); imports nothing of the searches or the
generator.
"""

import itertools
import multiprocessing

import numpy as np

from sbox_tables import INPUT_TABLES, INPUTS, class_masks

U64 = np.uint64


class TripleCircuit:
    """The gates built for one S-box after its six inputs (the inputs' gates
    None; what a gate is, the search says), their truth tables (a list and a
    numpy array), every triple of signals with its eight class masks, and
    the random choices of a seeded search (rng, None when unseeded).
    Subclasses add gates through append."""

    def __init__(self):
        self.gates = [None] * INPUTS
        self.tables = list(INPUT_TABLES)
        self.array = np.array(INPUT_TABLES, dtype=U64)
        self.triples = np.array(list(itertools.combinations(range(INPUTS), 3)), dtype=np.int32)
        self.masks = self._masks_of(self.triples)
        self.rng = None

    def _masks_of(self, triples):
        a = self.array[triples[:, 0]]
        b = self.array[triples[:, 1]]
        c = self.array[triples[:, 2]]
        return np.stack(class_masks(a, b, c), axis=1)

    def copy(self):
        """A circuit that grows apart from this one: the lists are copied,
        the numpy arrays (replaced, never changed in place) shared."""
        other = object.__new__(type(self))
        other.__dict__.update(self.__dict__)
        other.gates = list(self.gates)
        other.tables = list(self.tables)
        return other

    def size(self):
        return len(self.gates) - INPUTS

    def append(self, gate, table):
        """Adds gate, whose truth table is table, and the triples it makes
        with the earlier signals: its signal."""
        new = len(self.tables)
        self.gates.append(gate)
        self.tables.append(table)
        self.array = np.append(self.array, U64(table))
        pairs = np.array(list(itertools.combinations(range(new), 2)), dtype=np.int32)
        triples = np.column_stack([pairs, np.full(len(pairs), new, dtype=np.int32)])
        self.triples = np.concatenate([self.triples, triples])
        self.masks = np.concatenate([self.masks, self._masks_of(triples)])
        return new

    def matching(self, target, mask):
        """Which signals equal target on mask: a boolean numpy row."""
        return ((self.array ^ U64(target)) & U64(mask)) == 0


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
