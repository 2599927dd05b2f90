"""The column functions give, for every record, what the single-record function gives."""

from __future__ import annotations

import collections
import collections.abc
import threading
from random import Random
from typing import List

import pytest
import reference
import ri3zed
from reference import ZU_PAD, padded
from ri3zed import _columns
from support import run_python

LENGTHS = [0, 1, 7, 8, 9, 40]


def _column(chooser: Random, count: int) -> List[bytes]:
    """count records of the lengths around a block boundary, in a mixed order."""
    return [chooser.randbytes(chooser.choice(LENGTHS)) for _ in range(count)]


def _mixed_indices(chooser: Random, count: int) -> List[int]:
    return [chooser.randrange(32) for _ in range(count)]


@pytest.fixture(params=["engine", "numpy", "python"])
def column_path(request, monkeypatch):
    """Runs a test on each way the package may do the work.

    The C engine where it was built; numpy doing the gathering; Python alone.
    """
    if request.param == "engine":
        if _columns._engine() is None:
            pytest.skip("the package was installed without its C engine")
        return request.param
    monkeypatch.setitem(_columns.optional_modules, "ri3zed._column_engine", None)
    if request.param == "numpy":
        pytest.importorskip("numpy")
    else:
        monkeypatch.setitem(_columns.optional_modules, "numpy", None)
    return request.param


@pytest.mark.parametrize("encrypt", [True, False], ids=["encrypt", "decrypt"])
def test_des_column_matches_cryptography_record_by_record(column_path, encrypt, chooser):
    key = chooser.randbytes(8)
    values = _column(chooser, 300)
    function = ri3zed.des_encrypt_many if encrypt else ri3zed.des_decrypt_many
    single = ri3zed.des_encrypt if encrypt else ri3zed.des_decrypt
    results = function(values, key)
    assert results == [reference.des(key, value, encrypt) for value in values]
    assert results == [single(value, key) for value in values]
    assert all(type(result) is bytes for result in results)


@pytest.mark.parametrize("encrypt", [True, False], ids=["encrypt", "decrypt"])
def test_zu_column_with_mixed_indices_matches_cryptography(column_path, key_table, encrypt, chooser):
    values = _column(chooser, 300)
    indices = _mixed_indices(chooser, len(values))
    function = ri3zed.zu_encrypt_many if encrypt else ri3zed.zu_decrypt_many
    single = ri3zed.zu_encrypt if encrypt else ri3zed.zu_decrypt
    results = function(values, indices)
    expected = [
        reference.two_key_triple_des(key_table.index_keys[index], key_table.second, value, encrypt)
        for value, index in zip(values, indices)
    ]
    assert results == expected
    assert results == [single(value, index) for value, index in zip(values, indices)]


def test_zu_column_decrypts_to_the_padded_records(column_path, chooser):
    values = _column(chooser, 200)
    indices = _mixed_indices(chooser, len(values))
    sealed = ri3zed.zu_encrypt_many(values, indices)
    assert ri3zed.zu_decrypt_many(sealed, indices) == [padded(value, ZU_PAD) for value in values]


@pytest.mark.parametrize("kind", ["int", "numpy-int64"])
def test_one_index_serves_every_record(key_table, kind, chooser):
    values = _column(chooser, 50)
    index = chooser.randrange(32)
    given = pytest.importorskip("numpy").int64(index) if kind == "numpy-int64" else index
    first, second = key_table.index_keys[index], key_table.second
    expected = [reference.two_key_triple_des(first, second, value, True) for value in values]
    assert ri3zed.zu_encrypt_many(values, given) == expected


@pytest.mark.parametrize("dtype", ["int8", "uint8", "int64"])
def test_indices_may_be_a_numpy_array(key_table, dtype, chooser):
    numpy = pytest.importorskip("numpy")
    values = _column(chooser, 64)
    indices = _mixed_indices(chooser, len(values))
    expected = [ri3zed.zu_encrypt(value, index) for value, index in zip(values, indices)]
    assert ri3zed.zu_encrypt_many(values, numpy.array(indices, dtype=dtype)) == expected


def _spread(data: bytes) -> memoryview:
    """A non-contiguous view of data: every other byte of a buffer twice as long."""
    spread = bytearray(2 * len(data))
    spread[::2] = data
    return memoryview(spread)[::2]


RECORD_TYPES = [
    pytest.param(bytearray, id="bytearray"),
    pytest.param(memoryview, id="memoryview"),
    pytest.param(lambda data: memoryview(bytearray(data)).toreadonly(), id="read-only-memoryview"),
    pytest.param(_spread, id="non-contiguous-memoryview"),
]


@pytest.mark.parametrize("make", RECORD_TYPES)
def test_records_may_be_any_bytes_like_object(make, chooser):
    key = chooser.randbytes(8)
    values = _column(chooser, 40)
    given = [make(value) for value in values]
    assert ri3zed.des_encrypt_many(given, key) == [reference.des(key, value, True) for value in values]
    assert [bytes(value) for value in given] == values  # the records are only read


def test_a_series_gives_a_series_with_the_same_index(chooser):
    pandas = pytest.importorskip("pandas")
    values = _column(chooser, 30)
    indices = _mixed_indices(chooser, len(values))
    series = pandas.Series(values, index=[f"row {number}" for number in range(len(values))], name="secret")
    sealed = ri3zed.zu_encrypt_many(series, pandas.Series(indices))
    assert isinstance(sealed, pandas.Series)
    assert list(sealed.index) == list(series.index)
    assert sealed.name == "secret"
    assert sealed.tolist() == [ri3zed.zu_encrypt(value, index) for value, index in zip(values, indices)]
    opened = ri3zed.des_decrypt_many(series, bytes(8))
    assert list(opened.index) == list(series.index)


@pytest.mark.parametrize("values", [[], [b""], [b"", b"", b""]], ids=["none", "one-empty", "all-empty"])
def test_empty_columns_and_records(values):
    assert ri3zed.des_encrypt_many(values, bytes(8)) == [b""] * len(values)
    assert ri3zed.zu_encrypt_many(values, [3] * len(values)) == [b""] * len(values)


def test_a_key_group_past_the_call_limit_is_split_at_block_boundaries(monkeypatch, column_path, chooser):
    calls = []
    original = _columns._calls

    def counted(buffer, groups, *arguments):
        calls.append(len(groups))
        return original(buffer, groups, *arguments)

    monkeypatch.setattr(_columns, "CALL_LIMIT", 24)
    monkeypatch.setattr(_columns, "_calls", counted)
    values = _column(chooser, 100)
    indices = _mixed_indices(chooser, len(values))
    key = chooser.randbytes(8)
    assert ri3zed.zu_encrypt_many(values, indices) == [
        ri3zed.zu_encrypt(value, index) for value, index in zip(values, indices)
    ]
    assert ri3zed.des_decrypt_many(values, key) == [ri3zed.des_decrypt(value, key) for value in values]
    # The engine is given the limit too, and cuts its calls in C.
    assert calls or column_path == "engine"


KEY_LIKE = 0x1234567890ABCDEF

# Calls as text, so that a failing row shows the call it made.
REFUSED = [
    pytest.param("zu_encrypt_many([b'a', b'b'], [1])", ValueError, "1 entries for 2", id="few-indices"),
    pytest.param("zu_decrypt_many([b'a'], [1, 2])", ValueError, "2 entries for 1", id="many-indices"),
    pytest.param("zu_encrypt_many([b'a'], True)", TypeError, "not bool", id="bool-index"),
    pytest.param(
        "zu_encrypt_many([b'a', b'b'], [0, True])",
        TypeError,
        r"indices\[1\].*bool",
        id="bool-in-list",
    ),
    pytest.param("zu_encrypt_many([b'a'], [1.0])", TypeError, r"indices\[0\].*not float", id="float-index"),
    pytest.param("zu_encrypt_many([b'a'], '3')", TypeError, "not str", id="str-indices"),
    pytest.param("zu_encrypt_many([b'a'], None)", TypeError, "not NoneType", id="none-indices"),
    pytest.param(
        "zu_encrypt_many([b'a', b'b'], [0, 32])",
        ValueError,
        r"indices\[1\] .* not 32",
        id="index-above",
    ),
    pytest.param("zu_encrypt_many([b'a'], [-1])", ValueError, r"0\.\.31, not -1", id="index-below"),
    pytest.param("zu_encrypt_many([b'a'], [KEY_LIKE])", ValueError, "not shown", id="key-like-index"),
    pytest.param("zu_encrypt_many([b'a'], KEY_LIKE)", ValueError, "not shown", id="key-like-index-for-all"),
    pytest.param(
        "des_encrypt_many([b'a', 'b'], bytes(8))",
        TypeError,
        r"values\[1\].*not str",
        id="str-record",
    ),
    pytest.param("zu_encrypt_many([None], 0)", TypeError, r"values\[0\].*NoneType", id="none-record"),
    pytest.param("des_decrypt_many([b'a', 5], bytes(8))", TypeError, r"values\[1\].*not int", id="int"),
    pytest.param("des_encrypt_many(b'one record', bytes(8))", TypeError, r"\[record\]", id="bytes-values"),
    pytest.param("zu_encrypt_many(7, 0)", TypeError, "not int", id="int-for-values"),
    pytest.param("des_encrypt_many([b'a'], bytes(7))", ValueError, "8 bytes, not 7", id="short-key"),
    pytest.param("des_encrypt_many([], bytes(9))", ValueError, "8 bytes, not 9", id="long-key-no-records"),
    pytest.param("des_decrypt_many([b'a'], '12345678')", TypeError, "not str", id="str-key"),
]


@pytest.mark.parametrize("call, error, message", REFUSED)
def test_wrong_arguments_raise_as_the_single_functions_do(call, error, message):
    with pytest.raises(error, match=message) as raised:
        eval(call, {"KEY_LIKE": KEY_LIKE, **vars(ri3zed)})
    assert "1234567890" not in str(raised.value)


def test_numpy_booleans_are_refused_as_indices():
    numpy = pytest.importorskip("numpy")
    with pytest.raises(TypeError, match="bool"):
        ri3zed.zu_encrypt_many([b"a", b"b"], numpy.array([True, False]))
    with pytest.raises(TypeError, match="bool"):
        ri3zed.zu_encrypt_many([b"a"], numpy.bool_(True))


def test_an_index_out_of_range_in_a_numpy_array_is_named():
    numpy = pytest.importorskip("numpy")
    with pytest.raises(ValueError, match=r"indices\[2\] must be in 0\.\.31, not 40"):
        ri3zed.zu_encrypt_many([b"a"] * 3, numpy.array([0, 1, 40]))


# A fresh process, since the library reads its key file once: the column
# functions refuse as zu_encrypt does when the key material is unavailable.
WITHOUT_KEYS = """
import json, ri3zed
from ri3zed import _columns
raised = []
for engine in (True, False):
    if not engine:
        _columns.optional_modules["ri3zed._column_engine"] = None
    calls = (lambda: ri3zed.zu_encrypt_many([b"a", b""], [1, 2]), lambda: ri3zed.zu_decrypt_many([b""], 4))
    for call in calls:
        try:
            call()
            raised.append(None)
        except ri3zed.KeyMaterialError:
            raised.append("KeyMaterialError")
print(json.dumps(raised))
"""


def test_unavailable_key_material_raises_key_material_error(tmp_path):
    missing = str(tmp_path / "absent.keys")
    # An empty record makes no use of the keys, and zu_decrypt(b"", 4) returns b"".
    assert run_python(WITHOUT_KEYS, {"RI3ZED_KEYS": missing}) == ["KeyMaterialError", None] * 2


def test_columns_from_many_threads_at_once_get_the_sequential_results(column_path, chooser):
    jobs = []
    for number in range(24):
        values = _column(chooser, 120)
        indices = _mixed_indices(chooser, len(values))
        expected = [ri3zed.zu_encrypt(value, index) for value, index in zip(values, indices)]
        jobs.append((values, indices, expected))
    results = [None] * len(jobs)
    start = threading.Barrier(8)

    def work(first: int) -> None:
        start.wait()
        for number in range(first, len(jobs), 8):
            values, indices, _ = jobs[number]
            results[number] = ri3zed.zu_encrypt_many(values, indices)

    threads = [threading.Thread(target=work, args=(first,)) for first in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert [number for number, job in enumerate(jobs) if results[number] != job[2]] == []


class Records(collections.abc.Sequence):
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self._items = list(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, position):
        return self._items[position]


# Each gives its records back in an order the caller cannot line the
# results up with (a dict's, by key): refused.
UNORDERED = [
    pytest.param(set, id="set"),
    pytest.param(frozenset, id="frozenset"),
    pytest.param(dict.fromkeys, id="dict"),
    pytest.param(collections.Counter, id="counter"),
    pytest.param(lambda records: dict.fromkeys(records).keys(), id="dict-keys"),
    pytest.param(lambda records: dict(enumerate(records)).items(), id="dict-items"),
]
MANY = [
    pytest.param(lambda values: ri3zed.des_encrypt_many(values, bytes(8)), id="des_encrypt_many"),
    pytest.param(lambda values: ri3zed.des_decrypt_many(values, bytes(8)), id="des_decrypt_many"),
    pytest.param(lambda values: ri3zed.zu_encrypt_many(values, 3), id="zu_encrypt_many"),
    pytest.param(lambda values: ri3zed.zu_decrypt_many(values, 3), id="zu_decrypt_many"),
]


@pytest.mark.parametrize("many", MANY)
@pytest.mark.parametrize("unordered", UNORDERED)
def test_records_in_a_set_or_a_mapping_are_refused(column_path, many, unordered):
    records = unordered([b"alice", b"bob", b"carol"])
    with pytest.raises(
        TypeError, match=f"values must be a sequence of bytes-like records, not {type(records).__name__}"
    ):
        many(records)


@pytest.mark.parametrize("unordered", UNORDERED)
def test_indices_in_a_set_or_a_mapping_are_refused(column_path, unordered):
    indices = unordered([3, 17, 30])
    with pytest.raises(TypeError, match=f"indices must be a sequence of ints, not {type(indices).__name__}"):
        ri3zed.zu_encrypt_many([b"alice", b"bob", b"carol"], indices)


@pytest.mark.parametrize(
    "make",
    [tuple, Records, lambda records: dict(enumerate(records)).values(), iter],
    ids=["tuple", "sequence", "dict-values", "iterator"],
)
def test_other_ordered_records_and_indices_are_taken(column_path, key_table, make, chooser):
    values, indices = _column(chooser, 30), _mixed_indices(chooser, 30)
    expected = [
        reference.two_key_triple_des(key_table.index_keys[index], key_table.second, value, True)
        for value, index in zip(values, indices)
    ]
    assert ri3zed.zu_encrypt_many(make(values), indices) == expected
    if make is not iter:  # indices must have a length
        assert ri3zed.zu_encrypt_many(values, make(indices)) == expected
