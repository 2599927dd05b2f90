"""The four transforms give cryptography's cipher text, at every size, for both pads."""

from __future__ import annotations

import array
import mmap
import random
from dataclasses import dataclass, field
from typing import Callable

import pytest
import reference
import ri3zed
from reference import DES_PAD, ZU_PAD, padded

# Around block boundaries, around the sizes where a caller's buffers are
# usually cut, and a few more anywhere up to 3 KiB.
SIZES = sorted(
    {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 255, 256, 257, 1023, 1024, 1025, 3071, 3072, 3073}
    | set(random.Random(20261222).sample(range(1, 3 * 1024), 12))
)


@dataclass(frozen=True)
class Pair:
    """One cipher pair under one key, and what cryptography says it does."""

    encrypt: Callable[[object], bytes] = field(repr=False)
    decrypt: Callable[[object], bytes] = field(repr=False)
    expected: Callable[[bytes, bool], bytes] = field(repr=False)
    pad_byte: int


@pytest.fixture(params=["des", "zu"])
def pair(request, key_table, chooser):
    if request.param == "des":
        key = chooser.randbytes(8)
        return Pair(
            lambda data: ri3zed.des_encrypt(data, key),
            lambda data: ri3zed.des_decrypt(data, key),
            lambda data, encrypt: reference.des(key, data, encrypt),
            DES_PAD,
        )
    index = chooser.randrange(32)
    first, second = key_table.index_keys[index], key_table.second
    return Pair(
        lambda data: ri3zed.zu_encrypt(data, index),
        lambda data: ri3zed.zu_decrypt(data, index),
        lambda data, encrypt: reference.two_key_triple_des(first, second, data, encrypt),
        ZU_PAD,
    )


@pytest.mark.parametrize("size", SIZES)
def test_encryption_matches_and_decrypts_to_the_padded_input(pair, size, chooser):
    data = chooser.randbytes(size)
    expected = pair.expected(data, True)
    cipher_text = pair.encrypt(data)
    assert type(cipher_text) is bytes
    assert cipher_text == expected
    assert pair.decrypt(cipher_text) == padded(data, pair.pad_byte)


@pytest.mark.parametrize("size", SIZES)
def test_decryption_matches_and_pads_a_partial_block_too(pair, size, chooser):
    cipher_text = chooser.randbytes(size)
    expected = pair.expected(cipher_text, False)
    assert pair.decrypt(cipher_text) == expected


@pytest.mark.parametrize("index", range(32))
def test_each_index_takes_its_own_key_table_entry(key_table, index, chooser):
    data = chooser.randbytes(77)
    expected = reference.two_key_triple_des(key_table.index_keys[index], key_table.second, data, True)
    assert ri3zed.zu_encrypt(data, index) == expected
    assert ri3zed.zu_decrypt(expected, index) == padded(data, ZU_PAD)


def test_the_clock_index_is_a_valid_index(chooser):
    index = ri3zed.get_index_key()
    assert type(index) is int
    assert 0 <= index <= 31
    data = chooser.randbytes(21)
    assert ri3zed.zu_decrypt(ri3zed.zu_encrypt(data, index), index) == padded(data, ZU_PAD)


def _spread(data: bytes) -> memoryview:
    """A non-contiguous view of data: every other byte of a buffer twice as long."""
    spread = bytearray(2 * len(data))
    spread[::2] = data
    return memoryview(spread)[::2]


def _mapped(data: bytes) -> mmap.mmap:
    mapping = mmap.mmap(-1, len(data))
    mapping.write(data)
    return mapping


# Each makes an object whose bytes are the given ones. Even lengths only:
# array('H') and the two-row view need them.
BYTES_LIKE = [
    pytest.param(bytes, id="bytes"),
    pytest.param(bytearray, id="bytearray"),
    pytest.param(memoryview, id="memoryview-of-bytes"),
    pytest.param(lambda data: memoryview(bytearray(data)), id="memoryview-of-bytearray"),
    pytest.param(lambda data: memoryview(bytearray(data)).toreadonly(), id="read-only-memoryview"),
    pytest.param(lambda data: memoryview(b"<" + data + b">")[1:-1], id="memoryview-slice"),
    pytest.param(_spread, id="non-contiguous-memoryview"),
    pytest.param(lambda data: memoryview(bytearray(data)).cast("B", (2, len(data) // 2)), id="two-rows"),
    pytest.param(lambda data: array.array("H", data), id="array-of-uint16"),
    pytest.param(_mapped, id="mmap"),
]


@pytest.mark.parametrize("make", BYTES_LIKE)
def test_data_may_be_any_bytes_like_object(pair, make, chooser):
    data = chooser.randbytes(42)
    expected = pair.expected(data, True)
    given = make(data)
    assert pair.encrypt(given) == expected
    assert bytes(given) == data  # the input is only read
    assert pair.decrypt(make(expected)) == padded(data, pair.pad_byte)


@pytest.mark.parametrize("make", BYTES_LIKE)
def test_key_may_be_any_bytes_like_object(make, chooser):
    key = chooser.randbytes(8)
    data = chooser.randbytes(30)
    expected = reference.des(key, data, True)
    # Results are taken outside the assertions: a failing one shows the
    # arguments of the calls it holds, and the key must not be among them.
    cipher_text = ri3zed.des_encrypt(data, make(key))
    plain_text = ri3zed.des_decrypt(expected, make(key))
    assert cipher_text == expected
    assert plain_text == padded(data, DES_PAD)


def test_a_bytearray_can_grow_again_after_the_call(chooser):
    data = bytearray(chooser.randbytes(12))
    ri3zed.des_encrypt(data, bytearray(8))
    data.extend(b"more")  # raises BufferError while the buffer is still exported
    assert len(data) == 16
