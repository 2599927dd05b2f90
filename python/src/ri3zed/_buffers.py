"""Bytes-like arguments as the library takes them: a pointer and a length."""

from __future__ import annotations

import contextlib
import ctypes
import sys
from typing import Iterator, Optional, Tuple, Union

if sys.version_info >= (3, 12):
    from collections.abc import Buffer
else:
    Buffer = Union[bytes, bytearray, memoryview]

Pointer = Union[bytes, ctypes.Array]  # what a c_void_p argument accepts here

# The largest length a transform accepts (RI3ZED_MAX_LENGTH in Ri3zed.h).
MAX_LENGTH = 2147483640


@contextlib.contextmanager
def borrowed(
    value: Buffer, name: str, *, max_length: int = MAX_LENGTH, exact_length: Optional[int] = None
) -> Iterator[Tuple[Pointer, int]]:
    """value's bytes as (pointer, length) for the duration of a call.

    bytes and writable contiguous buffers (bytearray, most memoryviews) are
    passed in place. Read-only or non-contiguous ones are copied, in their
    logical order, and the copy is wiped afterwards: it may hold a key or
    plain text that nobody else would clear.

    Raises TypeError when value is not bytes-like (a str in particular) and
    ValueError when it is longer than max_length or not exact_length bytes
    long, before anything is copied.
    """
    if type(value) is bytes:
        _check_length(name, len(value), max_length, exact_length)
        yield value, len(value)
        return
    if isinstance(value, str):
        raise TypeError(f"{name} must be a bytes-like object, not str; encode it first")
    try:
        view = memoryview(value)
    except TypeError:
        raise TypeError(
            f"{name} must be a bytes-like object (bytes, bytearray, memoryview), not {type(value).__name__}"
        ) from None
    with view:
        length = view.nbytes
        _check_length(name, length, max_length, exact_length)
        if view.c_contiguous and not view.readonly:
            # Exporting the buffer also keeps a bytearray from being resized
            # by another thread while the library reads it.
            yield (ctypes.c_char * length).from_buffer(view.cast("B")), length
            return
        copy = (ctypes.c_char * length).from_buffer(bytearray(view))  # bytes in C order
        try:
            yield copy, length
        finally:
            ctypes.memset(copy, 0, length)


def _check_length(name: str, length: int, max_length: int, exact_length: Optional[int]) -> None:
    if exact_length is not None and length != exact_length:
        raise ValueError(f"{name} must be {exact_length} bytes, not {length}")
    if length > max_length:
        raise ValueError(f"{name} is {length} bytes; the library takes at most {max_length} (2^31 - 8)")
