"""out=: the result written into the caller's buffer, in place too."""

from __future__ import annotations

import pytest
import reference
import ri3zed


@pytest.fixture(params=["des_encrypt", "des_decrypt", "zu_encrypt", "zu_decrypt"])
def transform(request, key_table, chooser):
    """(call(data, out=...), expected(data)) for one of the four transforms."""
    encrypt = request.param.endswith("encrypt")
    function = getattr(ri3zed, request.param)
    if request.param.startswith("des"):
        key = chooser.randbytes(8)
        return (
            lambda data, **out: function(data, key, **out),
            lambda data: reference.des(key, bytes(data), encrypt),
        )
    index = chooser.randrange(32)
    first, second = key_table.index_keys[index], key_table.second
    return (
        lambda data, **out: function(data, index, **out),
        lambda data: reference.two_key_triple_des(first, second, bytes(data), encrypt),
    )


@pytest.mark.parametrize("size, room", [(0, 0), (1, 8), (8, 8), (13, 16), (13, 40), (4096, 4096)])
def test_the_result_fills_the_start_of_out_and_nothing_else(transform, size, room, chooser):
    call, expected = transform
    data = chooser.randbytes(size)
    out = bytearray(b"\xa5" * room)
    written = call(data, out=out)
    result = expected(data)
    assert written == len(result)
    assert out[:written] == result
    assert out[written:] == b"\xa5" * (room - written)


IN_PLACE = [
    pytest.param(bytearray, id="bytearray"),
    pytest.param(lambda room: memoryview(bytearray(room)), id="view"),
]


@pytest.mark.parametrize("make", IN_PLACE)
def test_in_place_with_out_as_data(transform, make, chooser):
    call, expected = transform
    data = make(64)
    data[:] = chooser.randbytes(64)
    result = expected(bytes(data))
    assert call(data, out=data) == 64
    assert bytes(data) == result


REFUSED_OUT = [
    pytest.param(lambda size: bytearray(size - 1), ValueError, "needs", id="one-byte-short"),
    pytest.param(lambda size: bytearray(0), ValueError, "needs", id="empty"),
    pytest.param(lambda size: bytes(size), TypeError, "read-only", id="bytes"),
    pytest.param(lambda size: memoryview(bytes(size)), TypeError, "read-only", id="read-only-view"),
    pytest.param(lambda size: memoryview(bytearray(2 * size))[::2], TypeError, "contiguous", id="spread"),
    pytest.param(lambda size: "x" * size, TypeError, "not str", id="str"),
]


@pytest.mark.parametrize("make, error, message", REFUSED_OUT)
def test_an_unusable_out_is_refused_and_left_alone(transform, make, error, message, chooser):
    call, _ = transform
    out = make(24)
    before = bytes(out) if not isinstance(out, str) else None
    with pytest.raises(error, match=message):
        call(chooser.randbytes(20), out=out)
    if before is not None:
        assert bytes(out) == before


def test_out_overlapping_data_other_than_exactly_is_refused(transform, chooser):
    call, _ = transform
    buffer = bytearray(chooser.randbytes(80))
    view = memoryview(buffer)
    with pytest.raises(ValueError, match="overlaps"):
        call(view[8:40], out=view[:32])
