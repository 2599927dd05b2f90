r"""The four transforms from a binary file object to another, in bounded memory.

ECB encrypts each 8-byte block alone, so an input cut at multiples of 8
gives, chunk after chunk, the bytes of one call on the whole of it: only the
final chunk may be partial, and only its last block is padded. A chunk is
read into a buffer, transformed in place (the library allows its output to
be its input) and handed to target.write(). A target may keep what it is
given: the buffer is then left to it, and the next chunk gets a new one;
otherwise the buffer is reused, so memory stays at one chunk. The buffer
left at the end, or at an error, is wiped: it held plain text.
"""

from __future__ import annotations

import ctypes
import io
import sys
from typing import BinaryIO, Callable, Optional

from ._buffers import MAX_LENGTH, Buffer, borrowed
from ._key_material import unavailable
from ._library import library
from ._transforms import DES_KEY_LENGTH, checked_index

CHUNK_SIZE = 1 << 20
# CPython counts the references to an object; other interpreters may not.
_COUNTS_REFERENCES = sys.implementation.name == "cpython"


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

    Each target.write() call gets a bytes-like object (a memoryview of the
    chunk's buffer) that the target may keep: a target that stores what it
    is given (a list of the chunks) holds the output, since a buffer it
    keeps is never written again; the next chunk then gets a new one. A
    target that copies what it is given (a file, BytesIO) leaves the buffer
    to be reused, so memory stays at one chunk and no time goes to new
    buffers.

    Raises TypeError for a text source or target, or a key that is not
    bytes-like, and ValueError for a key that is not 8 bytes, as des_encrypt
    does, or for one file object given as both source and target (reading
    and writing one file object at once would overwrite input not yet read),
    before anything is read; the source's and target's own errors pass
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
    written. source, target and chunk_size are as for des_encrypt_stream;
    target may keep what each write() gets.

    Raises TypeError for a text source or target or an index that is not an
    int, ValueError for an index outside 0..31 or one file object given as
    both source and target, before anything is read, and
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
    if source is target:
        raise ValueError(
            "source and target are one file object: its writes would overwrite input not yet read;"
            " write to another file (or another object) and rename it"
        )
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
    written = 0
    first = True
    buffer: Optional[bytearray] = None
    try:
        while True:
            if buffer is None:
                buffer = bytearray(chunk_size)
            with memoryview(buffer) as whole:
                length = _fill(source, whole)
            # An empty input makes one call, as the single-record functions
            # do; the end of a longer one makes none.
            if not length and not first:
                return written
            _transform_chunk(buffer, length, call, last_argument, refusal)
            output_length = (length + 7) // 8 * 8
            if output_length < chunk_size:
                # A reused buffer still holds the chunk before past the output.
                _wipe(buffer, output_length)
            # A target that keeps what it is given holds a reference to the
            # buffer through that view: the buffer is then the target's, and
            # the next chunk gets a new one. Otherwise it is reused. Where
            # the references are not counted (not CPython), every chunk gets
            # a new buffer.
            before = sys.getrefcount(buffer) if _COUNTS_REFERENCES else None
            try:
                _write_all(target, memoryview(buffer)[:output_length])
            finally:
                if before is None or sys.getrefcount(buffer) > before:
                    buffer = None
            written += output_length
            if length < chunk_size:
                return written
            first = False
    finally:
        # The input, or the output of a decryption: plain text either way.
        if buffer is not None:
            _wipe(buffer)


def _transform_chunk(
    buffer: bytearray,
    length: int,
    call: Callable[..., int],
    last_argument: object,
    refusal: Optional[Callable[[], Exception]],
) -> None:
    """The library's transform of buffer's first length bytes, in place."""
    pointer = (ctypes.c_char * len(buffer)).from_buffer(buffer)
    output_length = (length + 7) // 8 * 8
    result = call(pointer, length, pointer, last_argument)
    if result == -1 and refusal is not None:
        raise refusal()
    if result != output_length:
        raise RuntimeError(f"the library returned {result} for {length} bytes, not {output_length}")


def _wipe(buffer: bytearray, start: int = 0) -> None:
    """Zeroes buffer from start to its end."""
    if start < len(buffer):
        ctypes.memset(
            (ctypes.c_char * (len(buffer) - start)).from_buffer(buffer, start), 0, len(buffer) - start
        )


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
