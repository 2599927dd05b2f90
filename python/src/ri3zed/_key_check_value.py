"""The key check value: a short public name for the keys the library holds.

Two machines whose libraries give the same value hold the same 32 index keys
and second key; the value shows nothing that would help recover a key. It is
what `ri3zed keys check` prints as `key check value 1a2b3c`.
"""

from __future__ import annotations

import ctypes
from typing import Optional

from ._key_material import unavailable
from ._library import library
from ._transforms import INDEX_COUNT

CHECK_BYTES = 3  # the value is this many bytes of the last block, in hex

_known: Optional[str] = None


def key_check_value() -> str:
    r"""The key check value of the key file the library reads: 6 lower-case hex digits.

    Starting from eight zero bytes, the block is encrypted with zu_encrypt
    under index 0, the result under index 1, and so on to index 31; the
    value is the first 3 bytes of the last result. It depends on all 32
    index keys and the second key, so two libraries with the same value hold
    the same keys, while the value itself tells nothing useful about them.
    Anyone can compute it with another two-key triple-DES implementation
    (OpenSSL's DES-EDE) from the key file.

    The library reads its keys once and keeps them while it is loaded, so
    the value is computed at the first call that succeeds and the same
    string is returned after that, from any thread.

    Raises KeyMaterialError when the library refuses ZuEnc (no usable key
    file), OSError when the library cannot be loaded.

    >>> import ri3zed
    >>> value = ri3zed.key_check_value()
    >>> len(value), value == value.lower()
    (6, True)
    """
    global _known
    if _known is None:
        _known = _computed()
    return _known


def _computed() -> str:
    loaded = library()
    block = ctypes.create_string_buffer(8)
    try:
        for index in range(INDEX_COUNT):
            # In place: the library's output may be its input.
            result = loaded.ZuEnc(block, 8, block, index)
            if result == -1:
                raise unavailable("ZuEnc", loaded.path)
            if result != 8:
                raise RuntimeError(f"the library returned {result} for 8 bytes, not 8")
        return ctypes.string_at(block, CHECK_BYTES).hex()
    finally:
        # The blocks before the last are cipher text of a known block under
        # each index key: only the value's 3 bytes are meant to be seen.
        ctypes.memset(block, 0, len(block))
