"""What a type checker sees of the installed package, held by mypy (scripts/test-python).

Not a test module: pytest collects test_*.py alone, and nothing here runs.
Each assert_type is checked by mypy against the package's annotations and
py.typed, as a caller's checker reads them.
"""

from __future__ import annotations

import io
from typing import List, assert_type

import ri3zed


def transforms(data: bytes, key: bytearray, index: int, out: bytearray) -> None:
    # Without out a new bytes object; with out the count of bytes written.
    assert_type(ri3zed.des_encrypt(data, key), bytes)
    assert_type(ri3zed.des_decrypt(memoryview(data), key), bytes)
    assert_type(ri3zed.zu_encrypt(data, index), bytes)
    assert_type(ri3zed.zu_decrypt(data, index), bytes)
    assert_type(ri3zed.des_encrypt(data, key, out=out), int)
    assert_type(ri3zed.des_decrypt(data, key, out=memoryview(out)), int)
    assert_type(ri3zed.zu_encrypt(data, index, out=out), int)
    assert_type(ri3zed.zu_decrypt(out, index, out=out), int)
    assert_type(ri3zed.get_index_key(), int)
    assert_type(ri3zed.key_check_value(), str)
    assert_type(ri3zed.load(), str)


def columns(values: List[bytes], key: bytes, indices: List[int]) -> None:
    assert_type(ri3zed.des_encrypt_many(values, key), List[bytes])
    assert_type(ri3zed.des_decrypt_many(values, key), List[bytes])
    assert_type(ri3zed.zu_encrypt_many(values, indices), List[bytes])
    assert_type(ri3zed.zu_decrypt_many(values, 7), List[bytes])


def streams(key: bytes, index: int) -> None:
    assert_type(ri3zed.des_encrypt_stream(io.BytesIO(), io.BytesIO(), key), int)
    assert_type(ri3zed.zu_decrypt_stream(io.BytesIO(), io.BytesIO(), index, chunk_size=64), int)
