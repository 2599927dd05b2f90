r"""Many records in few library calls: the column functions.

ECB encrypts every block on its own, so records that share a key can be
padded to whole blocks, laid end to end and sent through one call: the
library's bulk engine then does the work that a loop of single calls would
spend in Python. One call is made per distinct key (more when the records
under one key pass the library's length limit), and the output is cut back
into records. Each result is what the single-record function returns for
that record.

The work is done by the package's C engine (_column_engine.c) where pip
could build it: the padding, gathering and cutting of each record in Python
would cost as much as the cipher. Without it, numpy, where it is
installed, gathers the blocks by index, and sorted() does without numpy.
Arguments the engine does not take as they are (records other than bytes
and bytearray, a key other than bytes, a wrong argument) go the Python way,
which checks them. pandas is never imported here: a Series is recognised
only when the caller has imported pandas already.
"""

from __future__ import annotations

import array
import collections
import collections.abc
import contextlib
import importlib
import ctypes
import itertools
import operator
import sys
from typing import (
    TYPE_CHECKING,
    Any,
    Callable,
    Dict,
    Iterator,
    List,
    Optional,
    Sequence,
    Tuple,
    Union,
    overload,
)

from ._buffers import MAX_LENGTH, Buffer, borrowed
from ._key_material import unavailable
from . import _library
from ._library import library
from ._transforms import DES_KEY_LENGTH, INDEX_COUNT, checked_index

DES_PAD = 0x00
ZU_PAD = 0x20

# The most bytes one library call takes; a whole number of blocks.
CALL_LIMIT = MAX_LENGTH

Indices = Union[int, Sequence[int]]

if TYPE_CHECKING:
    # For the annotations alone: a Series of records gives a Series back.
    from pandas import Series  # type: ignore[import]


@overload
def des_encrypt_many(values: Sequence[Buffer], key: Buffer) -> List[bytes]:
    ...


@overload
def des_encrypt_many(values: Series, key: Buffer) -> Series:
    ...


def des_encrypt_many(values: Union[Sequence[Buffer], Series], key: Buffer) -> Union[List[bytes], Series]:
    r"""des_encrypt(value, key) for every record of values, in one library call.

    values is a sequence of bytes-like records (a pandas Series of them
    too); a set or a mapping such as a dict is refused (TypeError), since
    the results could not be matched back to its records. The result holds one bytes per record, in order, each exactly what
    des_encrypt returns for it: a list, or a Series with the same index when
    values is a Series. Raises as des_encrypt does; a message about a record
    names its position (values[3]).

    >>> import ri3zed
    >>> key = bytes.fromhex("133457799bbcdff1")
    >>> [sealed.hex() for sealed in ri3zed.des_encrypt_many([bytes.fromhex("0123456789abcdef"), b""], key)]
    ['85e813540f0ab405', '']
    """
    return _des_many(values, key, "DesEnc")


@overload
def des_decrypt_many(values: Sequence[Buffer], key: Buffer) -> List[bytes]:
    ...


@overload
def des_decrypt_many(values: Series, key: Buffer) -> Series:
    ...


def des_decrypt_many(values: Union[Sequence[Buffer], Series], key: Buffer) -> Union[List[bytes], Series]:
    r"""des_decrypt(value, key) for every record of values, in one library call.

    The inverse of des_encrypt_many, with the same arguments, results and
    errors; like des_decrypt it removes no padding.

    >>> import ri3zed
    >>> key = bytes.fromhex("133457799bbcdff1")
    >>> ri3zed.des_decrypt_many(ri3zed.des_encrypt_many([b"hello", b"world!!!"], key), key)
    [b'hello\x00\x00\x00', b'world!!!']
    """
    return _des_many(values, key, "DesDec")


@overload
def zu_encrypt_many(values: Sequence[Buffer], indices: Indices) -> List[bytes]:
    ...


@overload
def zu_encrypt_many(values: Series, indices: Indices) -> Series:
    ...


def zu_encrypt_many(values: Union[Sequence[Buffer], Series], indices: Indices) -> Union[List[bytes], Series]:
    r"""zu_encrypt(value, index) for every record of values and its index.

    indices is one index for all records, or a sequence of as many indices
    as there are records (a list, a numpy array or a Series, taken in
    order; not a set or a dict), each an int in 0..31 as zu_encrypt takes
    it; values is as for des_encrypt_many. One library call is made per
    distinct index. The result holds one bytes per record, in
    order, each exactly what zu_encrypt returns for it: a list, or a Series
    with the same index when values is a Series. Raises as zu_encrypt does;
    a message about one record or index names its position (indices[3]).

    >>> import ri3zed
    >>> sealed = ri3zed.zu_encrypt_many([b"hello", b"", b"a longer record"], [5, 5, 17])
    >>> [len(record) for record in sealed]
    [8, 0, 16]
    """
    return _zu_many(values, indices, "ZuEnc")


@overload
def zu_decrypt_many(values: Sequence[Buffer], indices: Indices) -> List[bytes]:
    ...


@overload
def zu_decrypt_many(values: Series, indices: Indices) -> Series:
    ...


def zu_decrypt_many(values: Union[Sequence[Buffer], Series], indices: Indices) -> Union[List[bytes], Series]:
    r"""zu_decrypt(value, index) for every record of values and its index.

    The inverse of zu_encrypt_many, with the same arguments, results and
    errors; like zu_decrypt it removes no padding.

    >>> import ri3zed
    >>> ri3zed.zu_decrypt_many(ri3zed.zu_encrypt_many([b"hello", b"world"], [5, 9]), [5, 9])
    [b'hello   ', b'world   ']
    """
    return _zu_many(values, indices, "ZuDec")


def _des_many(values: Sequence[Buffer], key: Buffer, function: str) -> Any:
    if type(key) is bytes and len(key) == DES_KEY_LENGTH:
        results = _native(values, None, DES_PAD, function, key)
        if results is not None:
            return results
    with _records(values) as (records, series):
        with borrowed(key, "key", exact_length=DES_KEY_LENGTH) as (key_pointer, _):
            if not records:
                return _column([], series)
            call = getattr(library(), function)
            results = _transform_column(records, None, DES_PAD, lambda _index: key_pointer, call, function)
    return _column(results, series)


def _zu_many(values: Sequence[Buffer], indices: Indices, function: str) -> Any:
    results = _native(values, indices, ZU_PAD, function, None)
    if results is not None:
        return results
    with _records(values) as (records, series):
        per_record = _indices(indices, len(records))
        if not records:
            return _column([], series)
        call = getattr(library(), function)
        results = _transform_column(records, per_record, ZU_PAD, lambda index: index, call, function)
    return _column(results, series)


def _native(values: Any, indices: Any, pad_byte: int, function: str, key: Optional[bytes]) -> Any:
    """The column through the C engine; None where it cannot take these arguments as they are.

    Then the Python path checks them (raising what the single-record
    functions raise) and does the work.
    """
    engine = _engine()
    series = values if _is_series(values) else None
    if engine is None or (type(values) is not list and series is None):
        return None
    records = values if series is None else series.tolist()
    per_record = None
    if key is None:
        if _is_series(indices) or getattr(getattr(indices, "dtype", None), "kind", None) in ("i", "u"):
            indices = indices.tolist()  # type: ignore[union-attr]
        if type(indices) is int:
            per_record = [indices] * len(records)
        elif type(indices) is list:
            per_record = indices
        else:
            return None
    if not _library.is_loaded():
        # Arguments are checked before the library is loaded: the engine
        # checks them alone first, and the Python path raises for them.
        if engine.transform(records, per_record, pad_byte, 0, key, CALL_LIMIT) is not True:
            return None
    loaded = library()
    if loaded.request[1] == "stdcall" and _STDCALL_MATTERS:
        return None
    call = getattr(loaded, function)
    address = ctypes.cast(call, ctypes.c_void_p).value
    results = engine.transform(records, per_record, pad_byte, address, key, CALL_LIMIT)
    if results is NotImplemented:
        return None
    if results is None:
        if key is None:
            raise unavailable(function, loaded.path)
        raise RuntimeError(f"{function} refused a call that meets its contract")
    return _column(results, series)


# The engine calls the exports as cdecl functions, which the stdcall build
# of the 32-bit Windows DLL does not export.
_STDCALL_MATTERS = sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4


@contextlib.contextmanager
def _records(values: Sequence[Buffer]) -> Iterator[Tuple[List[Any], Any]]:
    """values as a list of bytes-like records of one byte an item, and the Series it came from.

    A set or a mapping is refused: the results come back by position, and
    its order is not one the caller could match them to.

    A record that is not contiguous is copied for the call, in C order, and
    the copy is wiped afterwards, as borrowed() does for a single record.
    """
    series: Any = values if _is_series(values) else None
    records: List[Any]
    if series is not None:
        records = series.tolist()
    elif isinstance(values, (str, bytes, bytearray, memoryview)):
        raise TypeError(
            f"values must be a sequence of bytes-like records, not {type(values).__name__};"
            " give one record as [record], or call the single-record function"
        )
    else:
        _refuse_unordered(values, "values", "bytes-like records")
        try:
            records = list(values)
        except TypeError:
            given = type(values).__name__
            raise TypeError(f"values must be a sequence of bytes-like records, not {given}") from None
    copies: List[bytearray] = []
    if not set(map(type, records)) <= {bytes, bytearray}:  # type: ignore[arg-type]
        records = [_record(value, position, copies) for position, value in enumerate(records)]
    try:
        longest = max(map(len, records), default=0)
        if longest > MAX_LENGTH:
            position = list(map(len, records)).index(longest)
            raise ValueError(
                f"values[{position}] is {longest} bytes; the library takes at most {MAX_LENGTH} (2^31 - 8)"
            )
        yield records, series
    finally:
        for copy in copies:
            copy[:] = bytes(len(copy))


def _record(value: object, position: int, copies: List[bytearray]) -> Any:
    """One record as bytes, bytearray or a flat view of its bytes in C order."""
    if type(value) is bytes or type(value) is bytearray:
        return value
    if isinstance(value, str):
        raise TypeError(f"values[{position}] must be a bytes-like object, not str; encode it first")
    try:
        view = memoryview(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(
            f"values[{position}] must be a bytes-like object (bytes, bytearray, memoryview),"
            f" not {type(value).__name__}"
        ) from None
    if view.c_contiguous:
        return view.cast("B")
    copy = bytearray(view)  # in C order
    copies.append(copy)
    return copy


def _indices(indices: Indices, count: int) -> List[int]:
    """One checked index a record."""
    if _is_series(indices):
        indices = indices.to_numpy()  # type: ignore[union-attr]
    if isinstance(indices, (str, bytes, bytearray, memoryview)):
        raise TypeError(f"indices must be an int or a sequence of ints, not {type(indices).__name__}")
    _refuse_unordered(indices, "indices", "ints")
    if not hasattr(indices, "__len__") or getattr(indices, "ndim", None) == 0:
        return [checked_index(indices)] * count  # one for all (a numpy scalar too)
    if len(indices) != count:  # type: ignore[arg-type]
        raise ValueError(
            f"indices has {len(indices)} entries for {count} records;"  # type: ignore[arg-type]
            " give one index a record, or one int for all"
        )
    kind = getattr(getattr(indices, "dtype", None), "kind", None)
    if kind in ("i", "u") and getattr(indices, "ndim", 1) == 1:
        # An integer array is checked whole; one out of range is named below.
        if count == 0 or (indices.min() >= 0 and indices.max() < INDEX_COUNT):  # type: ignore[union-attr]
            return indices.tolist()  # type: ignore[union-attr,no-any-return]
    listed = list(indices)  # type: ignore[arg-type]
    if set(map(type, listed)) <= {int} and (not listed or (min(listed) >= 0 and max(listed) < INDEX_COUNT)):
        return listed
    return [checked_index(index, f"indices[{position}]") for position, index in enumerate(listed)]


def _refuse_unordered(value: object, name: str, items: str) -> None:
    """TypeError for a set or a mapping (dict, Counter, a dict's keys() or items())."""
    if isinstance(value, collections.abc.Set):
        hint = "a set has no order to match the results back to; give a list, and keep it"
    elif isinstance(value, collections.abc.Mapping):
        hint = "the results come back by position, not by key; give list(d.values()), in list(d)'s order"
    else:
        return
    raise TypeError(f"{name} must be a sequence of {items}, not {type(value).__name__}: {hint}")


def _is_series(value: object) -> bool:
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(value, pandas.Series)


def _column(results: List[bytes], series: Any) -> Any:
    if series is None:
        return results
    pandas = sys.modules["pandas"]
    return pandas.Series(results, index=series.index, name=series.name, dtype=object)


_PADDING = {pad_byte: [bytes([pad_byte]) * count for count in range(8)] for pad_byte in (DES_PAD, ZU_PAD)}

# (index, first byte, end byte) of a run of blocks under one key.
Group = Tuple[int, int, int]


def _transform_column(
    records: List[Any],
    indices: Optional[List[int]],
    pad_byte: int,
    last_argument: Callable[[int], object],
    call: Callable[..., int],
    function: str,
) -> List[bytes]:
    """The library's output for each record, in order; indices None means one key for all."""
    lengths = list(map(len, records))
    # -length & 7 for each, in map()s: a Python loop costs as much as the cipher.
    pad_lengths = list(map(operator.and_, map(operator.neg, lengths), itertools.repeat(7)))  # type: ignore[arg-type]
    offsets = list(itertools.accumulate(map(operator.add, lengths, pad_lengths), initial=0))
    padding = _PADDING[pad_byte]
    # Each record followed by its padding, end to end: the records' blocks.
    pieces = itertools.chain.from_iterable(zip(records, map(padding.__getitem__, pad_lengths)))
    buffer = bytearray().join(pieces)
    try:
        keys = [0] if indices is None else sorted(set(indices))
        if len(keys) == 1:
            _calls(buffer, [(keys[0], 0, len(buffer))], call, last_argument, function)
        else:
            padded_lengths = map(operator.sub, offsets[1:], offsets)
            block_counts = list(map(operator.rshift, padded_lengths, itertools.repeat(3)))
            grouped = _grouped_numpy if _numpy() is not None else _grouped_python
            grouped(
                buffer,
                indices,  # type: ignore[arg-type]  # not None: more than one key
                block_counts,
                keys,
                lambda staged, groups: _calls(staged, groups, call, last_argument, function),
            )
        output = bytes(buffer)
    finally:
        # The plain text (or the caller's secret) stays only in the results.
        _wipe(buffer)
    return list(map(output.__getitem__, map(slice, offsets, offsets[1:])))


def _grouped_numpy(
    buffer: bytearray, indices: List[int], block_counts: List[int], keys: List[int], run: Callable[..., None]
) -> None:
    """Runs the blocks of buffer through run() gathered by index, and puts them back.

    Record i has block_counts[i] blocks under indices[i]. run gets the
    gathered blocks and their groups.
    """
    numpy = _numpy()
    blocks = numpy.frombuffer(buffer, dtype=numpy.uint64)
    by_block = numpy.repeat(numpy.array(indices, dtype=numpy.int8), numpy.array(block_counts))
    order = numpy.argsort(by_block, kind="stable")
    staged = blocks[order]
    try:
        run(staged, _groups(keys, numpy.bincount(by_block, minlength=INDEX_COUNT).tolist()))
        blocks[order] = staged
    finally:
        _wipe(staged)


def _grouped_python(
    buffer: bytearray, indices: List[int], block_counts: List[int], keys: List[int], run: Callable[..., None]
) -> None:
    """_grouped_numpy without numpy."""
    blocks = memoryview(buffer).cast("Q")
    block_indices: List[int] = list(
        itertools.chain.from_iterable(map(itertools.repeat, indices, block_counts))  # type: ignore[arg-type]
    )
    order = sorted(range(len(block_indices)), key=block_indices.__getitem__)
    staged = array.array("Q", map(blocks.__getitem__, order))
    try:
        counts = collections.Counter(block_indices)
        run(staged, _groups(keys, [counts[index] for index in range(INDEX_COUNT)]))
        for position, block in zip(order, staged):
            blocks[position] = block
    finally:
        _wipe(staged)
        blocks.release()


def _groups(keys: List[int], block_counts: List[int]) -> List[Group]:
    """The groups of blocks sorted by index, with block_counts[index] blocks under index."""
    groups = []
    start = 0
    for index in keys:
        end = start + 8 * block_counts[index]
        groups.append((index, start, end))
        start = end
    return groups


def _calls(
    buffer: Any,
    groups: List[Group],
    call: Callable[..., int],
    last_argument: Callable[[int], object],
    function: str,
) -> None:
    """Transforms each group of buffer in place, in calls of at most CALL_LIMIT bytes.

    A group without blocks still makes one call of no bytes, which refuses
    as a single record's call would when the key material is unavailable.
    """
    total = len(buffer) * getattr(buffer, "itemsize", 1)
    anchor = (ctypes.c_char * total).from_buffer(buffer) if total else None
    base = ctypes.addressof(anchor) if anchor is not None else 0
    for index, start, end in groups:
        argument = last_argument(index)
        for chunk in range(start, max(end, start + 1), CALL_LIMIT):
            length = min(CALL_LIMIT, end - chunk)
            pointer = base + chunk if length else None
            result = call(pointer, length, pointer, argument)
            if result == -1:
                if function.startswith("Zu"):
                    raise unavailable(function, library().path)
                raise RuntimeError(f"{function} refused a call that meets its contract")
            if result != length:
                raise RuntimeError(f"the library returned {result} for {length} bytes, not {length}")


def _wipe(buffer: Any) -> None:
    length = len(buffer) * getattr(buffer, "itemsize", 1)
    if length:
        ctypes.memset((ctypes.c_char * length).from_buffer(buffer), 0, length)


# Modules that may be missing, by name: imported at the first need, None
# when the import fails.
optional_modules: Dict[str, Any] = {}


def _optional(name: str) -> Any:
    if name not in optional_modules:
        try:
            optional_modules[name] = importlib.import_module(name)
        except ImportError:
            optional_modules[name] = None
    return optional_modules[name]


def _engine() -> Any:
    """The C engine, where pip built it with the package."""
    return _optional(f"{__package__}._column_engine")


def _numpy() -> Any:
    return _optional("numpy")
