r"""The four transforms from a binary file object to another, in bounded memory.

ECB encrypts each 8-byte block alone, so an input cut at multiples of 8
gives, chunk after chunk, the bytes of one call on the whole of it: only the
final chunk may be partial, and only its last block is padded. One buffer of
chunk_size bytes is read into, transformed in place (the library allows its
output to be its input) and written out, again and again; it is wiped at the
end, since it held plain text.
"""

from __future__ import annotations

import ctypes
import io
from typing import BinaryIO, Callable, Iterator, Optional

from ._buffers import MAX_LENGTH, Buffer, borrowed
from ._key_material import unavailable
from ._library import library
from ._transforms import DES_KEY_LENGTH, checked_index

CHUNK_SIZE = 1 << 20


def des_encrypt_stream(
    source: BinaryIO, target: BinaryIO, key: Buffer, *, chunk_size: int = CHUNK_SIZE
) -> int:
    r"""Encrypts source into target with single DES in ECB mode (DesEnc), chunk by chunk.

    source is a binary file object (readinto() or read()), target one with
    write(). What is written is exactly des_encrypt(source's whole content,
    key): only a final partial block is padded with 0x00. Returns the number
    of bytes written, the input length rounded up to a multiple of 8. The
    input may be of any length, 2^31 bytes and more included.

    source is read in chunks of chunk_size bytes (a positive multiple of 8,
    1 MiB by default), as many reads as it takes to fill each, so memory use
    stays at one chunk whatever the length.

    Raises TypeError for a text source or target, or a key that is not
    bytes-like, and ValueError for a key that is not 8 bytes, as des_encrypt
    does, before anything is read; the source's and target's own errors pass
    through.

    >>> import io, ri3zed
    >>> key = bytes.fromhex("133457799bbcdff1")
    >>> target = io.BytesIO()
    >>> ri3zed.des_encrypt_stream(io.BytesIO(b"hello"), target, key)
    8
    >>> target.getvalue() == ri3zed.des_encrypt(b"hello", key)
    True
    """
    return _des_stream(source, target, key, chunk_size, "DesEnc")


def des_decrypt_stream(
    source: BinaryIO, target: BinaryIO, key: Buffer, *, chunk_size: int = CHUNK_SIZE
) -> int:
    r"""Decrypts single-DES ECB cipher text from source into target (DesDec), chunk by chunk.

    The inverse of des_encrypt_stream, with the same arguments and errors.
    What is written is exactly des_decrypt(source's whole content, key): no
    padding is removed.
    """
    return _des_stream(source, target, key, chunk_size, "DesDec")


def zu_encrypt_stream(source: BinaryIO, target: BinaryIO, index: int, *, chunk_size: int = CHUNK_SIZE) -> int:
    r"""Encrypts source into target with two-key triple DES in ECB mode (ZuEnc), chunk by chunk.

    What is written is exactly zu_encrypt(source's whole content, index): only
    a final partial block is padded with spaces. Returns the number of bytes
    written. source, target and chunk_size are as for des_encrypt_stream.

    Raises TypeError for a text source or target or an index that is not an
    int, ValueError for an index outside 0..31, before anything is read, and
    KeyMaterialError when the key file cannot be used, before anything is
    written, as zu_encrypt does.

    >>> import io, ri3zed
    >>> target = io.BytesIO()
    >>> ri3zed.zu_encrypt_stream(io.BytesIO(b"hello"), target, 5)
    8
    """
    return _zu_stream(source, target, index, chunk_size, "ZuEnc")


def zu_decrypt_stream(source: BinaryIO, target: BinaryIO, index: int, *, chunk_size: int = CHUNK_SIZE) -> int:
    r"""Decrypts two-key triple-DES ECB cipher text from source into target (ZuDec), chunk by chunk.

    The inverse of zu_encrypt_stream under the same index, with the same
    arguments and errors. What is written is exactly zu_decrypt(source's
    whole content, index): the spaces zu_encrypt added stay.
    """
    return _zu_stream(source, target, index, chunk_size, "ZuDec")


def _des_stream(source: BinaryIO, target: BinaryIO, key: Buffer, chunk_size: int, function: str) -> int:
    _check_files(source, target, chunk_size)
    with borrowed(key, "key", exact_length=DES_KEY_LENGTH) as (key_pointer, _):
        return _walk(source, target, chunk_size, getattr(library(), function), key_pointer, None)


def _zu_stream(source: BinaryIO, target: BinaryIO, index: int, chunk_size: int, function: str) -> int:
    _check_files(source, target, chunk_size)
    index = checked_index(index)
    loaded = library()
    refusal = lambda: unavailable(function, loaded.path)  # noqa: E731
    return _walk(source, target, chunk_size, getattr(loaded, function), index, refusal)


def _check_files(source: object, target: object, chunk_size: int) -> None:
    for name, value, methods in (("source", source, ("readinto", "read")), ("target", target, ("write",))):
        if isinstance(value, io.TextIOBase):
            raise TypeError(f"{name} must be a binary file object (opened with 'b'), not a text one")
        if not any(callable(getattr(value, method, None)) for method in methods):
            raise TypeError(
                f"{name} must be a binary file object with {methods[-1]}(), not {type(value).__name__}"
            )
    if type(chunk_size) is not int or chunk_size <= 0 or chunk_size % 8 or chunk_size > MAX_LENGTH:
        raise ValueError(
            f"chunk_size must be a positive multiple of 8 up to {MAX_LENGTH}, not {chunk_size!r}"
        )


def _walk(
    source: BinaryIO,
    target: BinaryIO,
    chunk_size: int,
    call: Callable[..., int],
    last_argument: object,
    refusal: Optional[Callable[[], Exception]],
) -> int:
    buffer = bytearray(chunk_size)
    pointer = (ctypes.c_char * chunk_size).from_buffer(buffer)
    whole = memoryview(buffer)
    written = 0
    try:
        for length in _chunks(source, whole):
            output_length = (length + 7) // 8 * 8
            result = call(pointer, length, pointer, last_argument)
            if result == -1 and refusal is not None:
                raise refusal()
            if result != output_length:
                raise RuntimeError(f"the library returned {result} for {length} bytes, not {output_length}")
            _write_all(target, whole[:output_length])
            written += output_length
        return written
    finally:
        ctypes.memset(pointer, 0, chunk_size)


def _chunks(source: BinaryIO, whole: memoryview) -> Iterator[int]:
    """Fills whole from source again and again; yields each fill's length.

    Every length but the last is len(whole). An empty source yields one 0,
    so that an empty input makes one call, as the single-record functions do.
    """
    length = _fill(source, whole)
    yield length
    while length == len(whole):
        length = _fill(source, whole)
        if length:
            yield length


def _fill(source: BinaryIO, whole: memoryview) -> int:
    """Reads into whole until it is full or source is at its end.

    A pipe, a socket or a raw file may return less than asked before its
    end; only a read of 0 bytes ends the input.
    """
    readinto = getattr(source, "readinto", None)
    length = 0
    while length < len(whole):
        rest = whole[length:]
        count = readinto(rest) if readinto is not None else _read_into(source, rest)
        if count is None:
            raise BlockingIOError("source is non-blocking and has no data ready; give a blocking one")
        if count == 0:
            break
        length += count
    return length


def _read_into(source: BinaryIO, rest: memoryview) -> Optional[int]:
    """One read() into rest, for a source without readinto()."""
    data = source.read(len(rest))
    if data is None:
        return None
    if isinstance(data, str):
        raise TypeError("source must be a binary file object (opened with 'b'): its read() gave str")
    count = len(data)
    if count > len(rest):
        raise ValueError(f"source's read({len(rest)}) gave {count} bytes")
    rest[:count] = data
    return count


def _write_all(target: BinaryIO, data: memoryview) -> None:
    """Writes all of data, however many calls a raw (unbuffered) target takes."""
    while len(data):
        count = target.write(data)
        if count is None and isinstance(target, io.RawIOBase):
            raise BlockingIOError("target is non-blocking and cannot take data now; give a blocking one")
        if not isinstance(count, int) or count >= len(data):
            return
        if count <= 0:
            raise OSError(f"target's write() took {count} of {len(data)} bytes")
        data = data[count:]
