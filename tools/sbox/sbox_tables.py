"""The eight DES S-boxes as truth tables, and the checks every circuit of
them must pass: what the generator and the circuit searches all start from.

A signal is a 64-bit truth table over the six inputs of an S-box: bit x of
the table is the signal's value when the inputs spell x, the first input the
most significant bit of x. Plain Python integers, so this module needs no
numpy (the generator's --verify runs without it), and it imports nothing of
the searches or the generator.
"""

# FIPS 46-3, the eight selection functions S1..S8 as the standard prints
# them: row (first and last input bit) by column (middle four input bits).
SBOX_TEXT = """
S1
14  4 13  1  2 15 11  8  3 10  6 12  5  9  0  7
 0 15  7  4 14  2 13  1 10  6 12 11  9  5  3  8
 4  1 14  8 13  6  2 11 15 12  9  7  3 10  5  0
15 12  8  2  4  9  1  7  5 11  3 14 10  0  6 13
S2
15  1  8 14  6 11  3  4  9  7  2 13 12  0  5 10
 3 13  4  7 15  2  8 14 12  0  1 10  6  9 11  5
 0 14  7 11 10  4 13  1  5  8 12  6  9  3  2 15
13  8 10  1  3 15  4  2 11  6  7 12  0  5 14  9
S3
10  0  9 14  6  3 15  5  1 13 12  7 11  4  2  8
13  7  0  9  3  4  6 10  2  8  5 14 12 11 15  1
13  6  4  9  8 15  3  0 11  1  2 12  5 10 14  7
 1 10 13  0  6  9  8  7  4 15 14  3 11  5  2 12
S4
 7 13 14  3  0  6  9 10  1  2  8  5 11 12  4 15
13  8 11  5  6 15  0  3  4  7  2 12  1 10 14  9
10  6  9  0 12 11  7 13 15  1  3 14  5  2  8  4
 3 15  0  6 10  1 13  8  9  4  5 11 12  7  2 14
S5
 2 12  4  1  7 10 11  6  8  5  3 15 13  0 14  9
14 11  2 12  4  7 13  1  5  0 15 10  3  9  8  6
 4  2  1 11 10 13  7  8 15  9 12  5  6  3  0 14
11  8 12  7  1 14  2 13  6 15  0  9 10  4  5  3
S6
12  1 10 15  9  2  6  8  0 13  3  4 14  7  5 11
10 15  4  2  7 12  9  5  6  1 13 14  0 11  3  8
 9 14 15  5  2  8 12  3  7  0  4 10  1 13 11  6
 4  3  2 12  9  5 15 10 11 14  1  7  6  0  8 13
S7
 4 11  2 14 15  0  8 13  3 12  9  7  5 10  6  1
13  0 11  7  4  9  1 10 14  3  5 12  2 15  8  6
 1  4 11 13 12  3  7 14 10 15  6  8  0  5  9  2
 6 11 13  8  1  4 10  7  9  5  0 15 14  2  3 12
S8
13  2  8  4  6 15 11  1 10  9  3 14  5  0 12  7
 1 15 13  8 10  3  7  4 12  5  6 11  0 14  9  2
 7 11  4  1  9 12 14  2  0  6 10 13 15  3  5  8
 2  1 14  7  4 10  8 13 15 12  9  0  3  5  6 11
"""

SBOXES = [[[int(value) for value in line.split()] for line in block.strip().splitlines()[1:]]
          for block in SBOX_TEXT.split("S")[1:]]
assert all(sorted(row) == list(range(16)) for box in SBOXES for row in box) and len(SBOXES) == 8

ALL = (1 << 64) - 1
INPUTS = 6

# Input k (0 = the first, most significant input bit) as a truth table: bit x
# of the table is the value of input k when the six inputs spell x.
INPUT_TABLES = [sum(1 << x for x in range(64) if (x >> (5 - k)) & 1) for k in range(INPUTS)]


def sbox_value(box, x):
    row = ((x >> 4) & 2) | (x & 1)
    column = (x >> 1) & 15
    return SBOXES[box][row][column]


def output_table(box, bit):
    """Output bit (0 = the most significant) of S-box box as a truth table."""
    return sum(1 << x for x in range(64) if (sbox_value(box, x) >> (3 - bit)) & 1)


def input_bits(x):
    """The six input bits that spell x (0..63), the first input first."""
    return [(x >> (5 - k)) & 1 for k in range(INPUTS)]


def output_value(bits):
    """The 4-bit S-box output whose bits (the first the most significant)
    are bits."""
    return sum(bit << (3 - k) for k, bit in enumerate(bits))


def class_masks(a, b, c):
    """The eight sets of inputs on which three signals (truth tables, as
    integers or numpy-wise) spell 0..7, a the most significant; the
    complements are not masked to 64 bits."""
    na, nb, nc = ~a, ~b, ~c
    return [(a if k & 4 else na) & (b if k & 2 else nb) & (c if k & 1 else nc) for k in range(8)]


def check_circuit(box, run, kind=""):
    """Exits with the first input where run(x), a circuit's 4-bit output on
    input x, differs from S-box box; kind names the circuit in the message
    ("ternary ", "NEON ")."""
    for x in range(64):
        if run(x) != sbox_value(box, x):
            raise SystemExit(f"S{box + 1}: the {kind}circuit differs from FIPS 46-3 at input {x}")
