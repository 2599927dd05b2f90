"""Wrong arguments raise TypeError or ValueError, before the library is loaded or called."""

from __future__ import annotations

import json

import pytest
import ri3zed
from support import run_python

# The calls below are written as text so that a fresh interpreter, which has
# no library to load, can make them too. HUGE is address space only: no page
# of it is touched unless the binding copied or passed it.
SETUP = """
import mmap
from ri3zed import *
KEY = bytes(8)
DATA = bytes(20)
HUGE = memoryview(mmap.mmap(-1, 2**31, flags=mmap.MAP_PRIVATE))
"""

REFUSED = [
    pytest.param("des_encrypt('plain text', KEY)", TypeError, "not str", id="str-data"),
    pytest.param("des_decrypt(DATA, '12345678')", TypeError, "not str", id="str-key"),
    pytest.param("zu_encrypt('plain text', 0)", TypeError, "not str", id="str-data-zu"),
    pytest.param("des_encrypt(None, KEY)", TypeError, "bytes-like", id="none-data"),
    pytest.param("des_encrypt(20, KEY)", TypeError, "bytes-like", id="int-data"),
    pytest.param("zu_decrypt([1, 2, 3], 0)", TypeError, "bytes-like", id="list-data"),
    pytest.param("des_encrypt(DATA, None)", TypeError, "bytes-like", id="none-key"),
    pytest.param("des_encrypt(DATA, KEY[:7])", ValueError, "8 bytes, not 7", id="short-key"),
    pytest.param("des_decrypt(DATA, KEY + b'x')", ValueError, "8 bytes, not 9", id="long-key"),
    pytest.param("des_encrypt(DATA, b'')", ValueError, "8 bytes, not 0", id="empty-key"),
    pytest.param("des_encrypt(DATA, HUGE)", ValueError, "8 bytes", id="huge-key"),
    pytest.param("zu_encrypt(DATA, -1)", ValueError, r"0\.\.31", id="index-below"),
    pytest.param("zu_decrypt(DATA, 32)", ValueError, r"0\.\.31", id="index-above"),
    pytest.param("zu_encrypt(DATA, 2**64)", ValueError, r"0\.\.31", id="index-far-above"),
    pytest.param("zu_encrypt(DATA, True)", TypeError, "not bool", id="index-bool"),
    pytest.param("zu_decrypt(DATA, 3.0)", TypeError, "not float", id="index-float"),
    pytest.param("zu_encrypt(DATA, '3')", TypeError, "not str", id="index-str"),
    pytest.param("zu_encrypt(DATA, None)", TypeError, "not NoneType", id="index-none"),
    pytest.param("des_encrypt(HUGE[: MAX_LENGTH + 1], KEY)", ValueError, "at most", id="data-one-over"),
    pytest.param("zu_decrypt(HUGE, 0)", ValueError, "at most", id="data-2-GiB"),
    # Read-only data is copied for the call; the length is checked first.
    pytest.param("zu_encrypt(HUGE.toreadonly(), 0)", ValueError, "at most", id="read-only-data-2-GiB"),
    pytest.param("des_encrypt(DATA, KEY, out=bytearray(23))", ValueError, "needs 24", id="short-out"),
    pytest.param("zu_decrypt(DATA, 0, out=bytes(24))", TypeError, "read-only", id="read-only-out"),
    pytest.param("zu_encrypt_many([DATA, 'text'], 0)", TypeError, r"values\[1\].*not str", id="str-record"),
    pytest.param("des_decrypt_many([DATA], KEY[:7])", ValueError, "8 bytes, not 7", id="short-key-column"),
    pytest.param("zu_decrypt_many([DATA], [32])", ValueError, r"0\.\.31", id="index-above-column"),
    pytest.param("zu_encrypt_many([DATA, DATA], [0])", ValueError, "1 entries for 2", id="few-indices"),
    pytest.param("des_encrypt_many([HUGE[: MAX_LENGTH + 1]], KEY)", ValueError, "at most", id="long-record"),
]

# Calls within the contract: without a library to load they end in OSError.
ACCEPTED = [
    "des_encrypt(DATA, KEY)",
    "des_decrypt(b'', bytearray(KEY))",
    "zu_encrypt(DATA, 0)",
    "zu_decrypt(DATA, 31)",
    "des_encrypt(HUGE[:MAX_LENGTH], KEY)",
    "get_index_key()",
    "des_encrypt(DATA, KEY, out=bytearray(24))",
    "zu_encrypt_many([DATA, b''], [0, 1])",
    "des_decrypt_many([DATA], KEY)",
]


class _BooleanScalar:
    """What numpy 1.x's bool_ is to the binding: an __index__, and a dtype of kind "b"."""

    class dtype:
        kind = "b"

    def __index__(self) -> int:
        return 1


def _numpy(name, *arguments):
    def make():
        numpy = pytest.importorskip("numpy")
        return getattr(numpy, name)(*arguments)

    return make


# Booleans are refused as an index, whichever library made them; integer
# scalars of an array library are ints.
BOOLEAN_INDEXES = [
    pytest.param(lambda: False, "bool", id="false"),
    pytest.param(_numpy("bool_", True), "bool_", id="numpy-true"),
    pytest.param(_numpy("bool_", False), "bool_", id="numpy-false"),
    pytest.param(_BooleanScalar, "_BooleanScalar", id="boolean-scalar-without-numpy"),
]
INTEGER_SCALARS = [
    pytest.param(_numpy("int64", 5), 5, id="numpy-int64"),
    pytest.param(_numpy("uint8", 31), 31, id="numpy-uint8"),
]


@pytest.mark.parametrize("make, type_name", BOOLEAN_INDEXES)
@pytest.mark.parametrize("function", ["zu_encrypt", "zu_decrypt"])
def test_a_boolean_index_is_refused(function, make, type_name):
    with pytest.raises(TypeError, match=f"index must be an int, not {type_name}$"):
        getattr(ri3zed, function)(bytes(8), make())


@pytest.mark.parametrize("make, index", INTEGER_SCALARS)
def test_an_integer_scalar_is_an_index(make, index):
    data = bytes(range(20))
    assert ri3zed.zu_encrypt(data, make()) == ri3zed.zu_encrypt(data, index)


# An index out of range is shown in the message only when it is too short to
# be a key; a key given as the index (its 16 hex digits as an int, or half of
# them) is not, in decimal or in hex.
OUT_OF_RANGE_INDEXES = [
    pytest.param(-1, True, id="minus-one"),
    pytest.param(32, True, id="thirty-two"),
    pytest.param(9_999_999, True, id="seven-digits"),
    pytest.param(0x133457799BBCDFF1, False, id="a-key"),
    pytest.param(-0x133457799BBCDFF1, False, id="a-negated-key"),
    pytest.param(0x9BBCDFF1, False, id="half-a-key"),
    pytest.param(12_345_678, False, id="eight-digits"),
]


@pytest.mark.parametrize("index, shown", OUT_OF_RANGE_INDEXES)
@pytest.mark.parametrize("function", ["zu_encrypt", "zu_decrypt"])
def test_an_out_of_range_index_is_shown_only_when_it_cannot_be_a_key(function, index, shown):
    call = getattr(ri3zed, function)
    with pytest.raises(ValueError, match=r"0\.\.31") as raised:
        call(b"data", index)
    message = str(raised.value)
    if shown:
        assert message.endswith(f"not {index}")
    else:
        assert message.endswith("not the value given (not shown: it looks like a key)")
        assert str(abs(index)) not in message and f"{abs(index):x}" not in message.lower()


@pytest.fixture(scope="module")
def namespace():
    names: dict = {}
    exec(SETUP, names)
    return names


@pytest.mark.parametrize("call, error, message", REFUSED)
def test_refused_call_raises(namespace, call, error, message):
    with pytest.raises(error, match=message):
        eval(call, namespace)


def test_refusals_come_before_the_library_is_loaded(tmp_path):
    refused = [entry.values[0] for entry in REFUSED]
    code = SETUP + (
        "import json, sys\n"
        "raised = []\n"
        "for call in json.loads(sys.stdin.read()):\n"
        "    try:\n"
        "        eval(call)\n"
        "        raised.append(None)\n"
        "    except Exception as error:\n"
        "        raised.append(type(error).__name__)\n"
        "print(json.dumps(raised))\n"
    )
    raised = run_python(
        code,
        {"RI3ZED_LIBRARY": str(tmp_path / "absent" / "libRi3zed.so.1")},
        stdin=json.dumps(refused + ACCEPTED),
    )
    expected = [entry.values[1].__name__ for entry in REFUSED] + ["OSError"] * len(ACCEPTED)
    assert raised == expected
