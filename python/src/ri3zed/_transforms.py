r"""The five library calls, with their arguments checked first.

Every argument is checked before the library is loaded or called, so a wrong
argument raises TypeError or ValueError, never a refusal (-1) from the
library. The one refusal left is ZuEnc's and ZuDec's when the key material is
unavailable, and that becomes KeyMaterialError.
"""

from __future__ import annotations

import contextlib
import ctypes
import operator
import sys
from typing import Callable, Iterator, Optional, Union, overload

from ._buffers import Buffer, Pointer, borrowed
from ._key_material import unavailable
from ._library import library
from ._messages import shown

DES_KEY_LENGTH = 8
INDEX_COUNT = 32  # index keys in a key file: 0..31


@overload
def des_encrypt(data: Buffer, key: Buffer, *, out: None = None) -> bytes:
    ...


@overload
def des_encrypt(data: Buffer, key: Buffer, *, out: Buffer) -> int:
    ...


def des_encrypt(data: Buffer, key: Buffer, *, out: Optional[Buffer] = None) -> Union[bytes, int]:
    r"""Encrypts data with single DES in ECB mode under an 8-byte key (DesEnc).

    The key's 8 bytes are used as they are: parity bits are ignored and weak
    keys are accepted. A final partial block is padded with 0x00 bytes, so
    the result is len(data) rounded up to a multiple of 8: bare cipher
    blocks, with no header, length or IV. Keep the real length yourself.

    data and key take any bytes-like object. Raises TypeError for anything
    else (a str too), ValueError for a key that is not 8 bytes or data longer
    than 2^31 - 8 bytes, OSError when the library cannot be loaded.

    out, when given, is a writable contiguous buffer of at least the result's
    length (it may be data itself: the library works in place): the result
    is written into its first bytes, the rest is left alone, and the number
    of bytes written is returned instead of a bytes object. An out too small
    raises ValueError, a read-only or non-contiguous one TypeError, one that
    overlaps data other than exactly ValueError. Without out, the library
    writes straight into the returned bytes: no copy is made either way.

    >>> import ri3zed
    >>> key = bytes.fromhex("133457799bbcdff1")
    >>> ri3zed.des_encrypt(bytes.fromhex("0123456789abcdef"), key).hex()
    '85e813540f0ab405'
    >>> len(ri3zed.des_encrypt(b"hello", key))
    8
    """
    return _des(data, key, "DesEnc", out)


@overload
def des_decrypt(data: Buffer, key: Buffer, *, out: None = None) -> bytes:
    ...


@overload
def des_decrypt(data: Buffer, key: Buffer, *, out: Buffer) -> int:
    ...


def des_decrypt(data: Buffer, key: Buffer, *, out: Optional[Buffer] = None) -> Union[bytes, int]:
    r"""Decrypts single-DES ECB cipher text under an 8-byte key (DesDec).

    The inverse of des_encrypt, with the same arguments and errors. It
    removes no padding: the result is as long as data rounded up to a
    multiple of 8, padding included, and a final partial block of data is
    padded with 0x00 before it is decrypted.

    >>> import ri3zed
    >>> key = bytes.fromhex("133457799bbcdff1")
    >>> ri3zed.des_decrypt(bytes.fromhex("85e813540f0ab405"), key).hex()
    '0123456789abcdef'
    >>> ri3zed.des_decrypt(ri3zed.des_encrypt(b"hello", key), key)
    b'hello\x00\x00\x00'
    """
    return _des(data, key, "DesDec", out)


@overload
def zu_encrypt(data: Buffer, index: int, *, out: None = None) -> bytes:
    ...


@overload
def zu_encrypt(data: Buffer, index: int, *, out: Buffer) -> int:
    ...


def zu_encrypt(data: Buffer, index: int, *, out: Optional[Buffer] = None) -> Union[bytes, int]:
    r"""Encrypts data with two-key triple DES in ECB mode (ZuEnc).

    The keys are the key file's entry index (0..31) and its fixed second key
    (encrypt, decrypt, encrypt). A final partial block is padded with spaces
    (0x20), so the result is len(data) rounded up to a multiple of 8: bare
    cipher blocks. Keep the real length and the index for zu_decrypt;
    get_index_key() picks an index from the clock.

    Raises TypeError when data is not bytes-like or index is not an int
    (bool and numpy.bool_ included), ValueError for an index outside 0..31
    or data longer than 2^31 - 8 bytes, KeyMaterialError when the key file
    cannot be used, OSError when the library cannot be loaded. No message
    shows an index that could be a key.

    out is as for des_encrypt: a writable buffer that receives the result,
    whose length is then returned.

    >>> import ri3zed
    >>> sealed = ri3zed.zu_encrypt(b"hello", 5)
    >>> len(sealed)
    8
    """
    return _zu(data, index, "ZuEnc", out)


@overload
def zu_decrypt(data: Buffer, index: int, *, out: None = None) -> bytes:
    ...


@overload
def zu_decrypt(data: Buffer, index: int, *, out: Buffer) -> int:
    ...


def zu_decrypt(data: Buffer, index: int, *, out: Optional[Buffer] = None) -> Union[bytes, int]:
    r"""Decrypts two-key triple-DES ECB cipher text under entry index (ZuDec).

    The inverse of zu_encrypt under the same index, with the same arguments
    and errors. It removes no padding: the result keeps the spaces that
    zu_encrypt added, and a final partial block of data is padded with
    spaces before it is decrypted.

    >>> import ri3zed
    >>> ri3zed.zu_decrypt(ri3zed.zu_encrypt(b"hello", 5), 5)
    b'hello   '
    """
    return _zu(data, index, "ZuDec", out)


def get_index_key() -> int:
    r"""A key index in 0..31 for zu_encrypt, from the current time (GetIndexKey).

    Calls within the same second return the same index. Keep it beside the
    cipher text for zu_decrypt. Needs no key material.

    >>> import ri3zed
    >>> index = ri3zed.get_index_key()
    >>> 0 <= index <= 31
    True
    """
    return int(library().GetIndexKey())


def _des(data: Buffer, key: Buffer, function: str, out: Optional[Buffer] = None) -> Union[bytes, int]:
    with borrowed(key, "key", exact_length=DES_KEY_LENGTH) as (key_pointer, _):
        with borrowed(data, "data") as (source, length), _caller_output(out, source, length) as output:
            output = _transform(getattr(library(), function), source, length, key_pointer, output)
    if output is None:
        raise RuntimeError(f"{function} refused a call that meets its contract")
    return output


def checked_index(index: object, name: str = "index") -> int:
    """index as an int in 0..31; TypeError or ValueError, naming it name, otherwise."""
    if _is_boolean(index):
        raise TypeError(f"{name} must be an int, not {type(index).__name__}")
    try:
        index = operator.index(index)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{name} must be an int, not {type(index).__name__}") from None
    if not 0 <= index < INDEX_COUNT:
        # A key passed as the index (an int from its hex digits) must not
        # reach a message or a log: the value is shown only when it is short.
        given = shown(str(index), "value given")
        raise ValueError(f"{name} must be in 0..{INDEX_COUNT - 1}, not {given}")
    return index


def _zu(data: Buffer, index: int, function: str, out: Optional[Buffer] = None) -> Union[bytes, int]:
    index = checked_index(index)
    with borrowed(data, "data") as (source, length), _caller_output(out, source, length) as output:
        loaded = library()
        output = _transform(getattr(loaded, function), source, length, index, output)
    if output is None:
        # Every other refusal was ruled out above.
        raise unavailable(function, loaded.path)
    return output


def _is_boolean(value: object) -> bool:
    """True for bool and for an array library's boolean scalar.

    numpy.bool_ is no int, but numpy 1.x still lets it through
    operator.index (with a DeprecationWarning); its dtype, of kind "b", tells
    it apart without importing numpy, which the binding does not need.
    """
    if isinstance(value, bool):
        return True
    return getattr(getattr(value, "dtype", None), "kind", None) == "b"


def _transform(
    call: Callable[..., int], source: Pointer, length: int, last_argument: object, output: object
) -> Union[bytes, int, None]:
    """The library's output for one call, or None when it refused.

    output is _RETURNED for a new bytes object, returned; otherwise the
    pointer from _caller_output, and the output length is returned.
    """
    output_length = (length + 7) // 8 * 8
    if output is _RETURNED:
        if not _WRITABLE_BYTES:
            return _transform_copied(call, source, length, last_argument, output_length)
        # A new bytes object that nothing else has seen yet is written by
        # the library, without the GIL, and returned: no copy is made and
        # nothing is left to wipe. bytes(n) calls calloc, whose large blocks
        # are fresh zero pages, so no byte is filled while the GIL is held.
        output = bytes(output_length) if output_length else b""
        returned: Union[bytes, int] = output  # type: ignore[assignment]
    else:
        returned = output_length
    result = call(source, length, output, last_argument)
    if result == -1:
        return None
    _check_result(result, length, output_length)
    return returned


def _transform_copied(
    call: Callable[..., int], source: Pointer, length: int, last_argument: object, output_length: int
) -> Optional[bytes]:
    """_transform where a bytes object cannot be written in place: through a ctypes buffer."""
    output = ctypes.create_string_buffer(output_length)
    try:
        result = call(source, length, output, last_argument)
        if result == -1:
            return None
        _check_result(result, length, output_length)
        return output.raw
    finally:
        # The plain text (or a caller's secret) stays only in the result.
        ctypes.memset(output, 0, output_length)


_RETURNED = object()  # no out: the result is a bytes object of its own


@contextlib.contextmanager
def _caller_output(out: Optional[Buffer], source: Pointer, length: int) -> Iterator[object]:
    """out, checked, as the output pointer for the call; _RETURNED when out is None.

    Raises before the library is loaded, as every argument check does.
    """
    if out is None:
        yield _RETURNED
        return
    output_length = (length + 7) // 8 * 8
    try:
        view = memoryview(out)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"out must be a writable bytes-like object, not {type(out).__name__}") from None
    with view:
        if view.readonly or not view.c_contiguous:
            kind = "read-only" if view.readonly else "not contiguous"
            raise TypeError(f"out must be a writable contiguous buffer; this one is {kind}")
        if view.nbytes < output_length:
            raise ValueError(f"out has {view.nbytes} bytes; the result needs {output_length}")
        if output_length == 0:
            yield None
            return
        # Exporting the buffer keeps a bytearray from being resized during the call.
        output = (ctypes.c_char * output_length).from_buffer(view.cast("B"))
        start = ctypes.addressof(output)
        # (ctypes takes bytes here as it takes them for a c_void_p argument.)
        source_start = ctypes.cast(source, ctypes.c_void_p).value or 0  # type: ignore[arg-type]
        overlaps = source_start < start + output_length and start < source_start + length
        if overlaps and source_start != start:
            raise ValueError("out overlaps data other than exactly (in place)")
        yield output


def _check_result(result: int, length: int, output_length: int) -> None:
    if result != output_length:
        raise RuntimeError(f"the library returned {result} for {length} bytes, not {output_length}")


# CPython lets the library write into a bytes object that only this call
# holds; elsewhere (PyPy) ctypes may pass a copy of it.
_WRITABLE_BYTES = sys.implementation.name == "cpython"
