"""The four streams write what one call on the whole input gives, in bounded memory."""

from __future__ import annotations

import doctest
import hashlib
import io
import sys
import tracemalloc
from dataclasses import dataclass, field
from random import Random
from typing import Callable, List

import pytest
import reference
import ri3zed
from support import run_python, seeded

CHUNK = 1 << 20  # the streams' default chunk size
SMALL_CHUNK = 64

# (input size, chunk size): around the chunk boundaries, a partial last
# block on either side of one, and the empty input.
SIZES = [
    pytest.param(size, SMALL_CHUNK, id=f"{size}-in-{SMALL_CHUNK}")
    for size in (0, 1, 7, 8, 9, 56, 61, 63, 64, 65, 72, 127, 128, 129, 133, 1000)
] + [
    pytest.param(size, None, id=f"{size}-in-1MiB")
    for size in (CHUNK - 8, CHUNK - 3, CHUNK, CHUNK + 1, CHUNK + 8, 2 * CHUNK + 5)
]


@dataclass(frozen=True)
class Direction:
    """One stream under one key, and what cryptography says it writes."""

    name: str
    stream: Callable[..., int] = field(repr=False)
    expected: Callable[[bytes], bytes] = field(repr=False)


def _directions(key_table, chooser: Random) -> List[Direction]:
    key = chooser.randbytes(8)
    index = chooser.randrange(32)
    first, second = key_table.index_keys[index], key_table.second
    return [
        Direction(
            "des-encrypt",
            lambda source, target, **options: ri3zed.des_encrypt_stream(source, target, key, **options),
            lambda data: reference.des(key, data, True),
        ),
        Direction(
            "des-decrypt",
            lambda source, target, **options: ri3zed.des_decrypt_stream(source, target, key, **options),
            lambda data: reference.des(key, data, False),
        ),
        Direction(
            "zu-encrypt",
            lambda source, target, **options: ri3zed.zu_encrypt_stream(source, target, index, **options),
            lambda data: reference.two_key_triple_des(first, second, data, True),
        ),
        Direction(
            "zu-decrypt",
            lambda source, target, **options: ri3zed.zu_decrypt_stream(source, target, index, **options),
            lambda data: reference.two_key_triple_des(first, second, data, False),
        ),
    ]


@pytest.fixture(params=range(4), ids=["des-encrypt", "des-decrypt", "zu-encrypt", "zu-decrypt"])
def direction(request, key_table, chooser) -> Direction:
    return _directions(key_table, chooser)[request.param]


def _options(chunk_size):
    return {} if chunk_size is None else {"chunk_size": chunk_size}


class ShortReads(io.RawIOBase):
    """A raw source (a pipe, a socket) that returns fewer bytes than asked, often."""

    def __init__(self, data: bytes, most: int) -> None:
        self._data = memoryview(data)
        self._most = most
        self._chooser = seeded(f"short reads of {len(data)} bytes")
        self.requested: List[int] = []

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        self.requested.append(len(buffer))
        count = min(len(buffer), len(self._data), self._chooser.randint(1, self._most))
        buffer[:count] = self._data[:count]
        self._data = self._data[count:]
        return count


class ReadOnly:
    """A source with read() alone, giving short reads too."""

    def __init__(self, data: bytes, most: int) -> None:
        self._source = ShortReads(data, most)
        self.requested = self._source.requested

    def read(self, size: int) -> bytes:
        buffer = bytearray(size)
        return bytes(buffer[: self._source.readinto(buffer)])


class ShortWrites(io.RawIOBase):
    """A raw target that takes a few bytes a call, as an unbuffered pipe may."""

    def __init__(self) -> None:
        self.received = bytearray()

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        taken = bytes(data[:13])
        self.received += taken
        return len(taken)


@pytest.mark.parametrize("size, chunk_size", SIZES)
def test_the_output_is_one_call_on_the_whole_input(direction, size, chunk_size, chooser):
    data = chooser.randbytes(size)
    target = io.BytesIO()
    written = direction.stream(io.BytesIO(data), target, **_options(chunk_size))
    expected = direction.expected(data)
    assert written == len(expected)
    assert target.getvalue() == expected


@pytest.mark.parametrize("size, chunk_size", [(1000, SMALL_CHUNK), (3 * CHUNK + 3, None)])
@pytest.mark.parametrize("make", [ShortReads, ReadOnly], ids=["readinto", "read-only"])
def test_short_reads_still_give_whole_chunks(direction, size, chunk_size, make, chooser):
    data = chooser.randbytes(size)
    source = make(data, most=100 if chunk_size else 300_000)
    target = io.BytesIO()
    assert direction.stream(source, target, **_options(chunk_size)) == len(direction.expected(data))
    assert target.getvalue() == direction.expected(data)
    assert max(source.requested) <= (chunk_size or CHUNK)


@pytest.mark.parametrize("size", [0, 5, 64, 333])
def test_a_target_taking_a_few_bytes_a_call_gets_them_all(direction, size, chooser):
    data = chooser.randbytes(size)
    target = ShortWrites()
    assert direction.stream(io.BytesIO(data), target, chunk_size=SMALL_CHUNK) == len(target.received)
    assert bytes(target.received) == direction.expected(data)


@pytest.mark.parametrize("buffering", [0, -1], ids=["raw-file", "buffered-file"])
def test_files_on_disk(direction, tmp_path, buffering, chooser):
    data = chooser.randbytes(2 * CHUNK + 11)
    (tmp_path / "in").write_bytes(data)
    with open(tmp_path / "in", "rb", buffering=buffering) as source:
        with open(tmp_path / "out", "wb", buffering=buffering) as target:
            direction.stream(source, target)
    assert (tmp_path / "out").read_bytes() == direction.expected(data)


class Generated(io.RawIOBase):
    """size bytes of a repeated random pattern, made as they are read."""

    def __init__(self, pattern: bytes, size: int) -> None:
        self._pattern = pattern
        self._left = size
        self.requested: List[int] = []

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        self.requested.append(len(buffer))
        count = min(len(buffer), len(self._pattern), self._left)
        buffer[:count] = self._pattern[:count]
        self._left -= count
        return count


class Digest(io.RawIOBase):
    """A target that keeps only a hash of what it was given."""

    def __init__(self) -> None:
        self.hash = hashlib.sha256()

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        self.hash.update(data)
        return len(data)


def _expected_digest(direction: Direction, pattern: bytes, size: int) -> str:
    """The hash of the expected output, computed a pattern's length at a time."""
    assert len(pattern) % 8 == 0
    whole, rest = divmod(size, len(pattern))
    digest = hashlib.sha256()
    block = direction.expected(pattern)
    for _ in range(whole):
        digest.update(block)
    digest.update(direction.expected(pattern[:rest]))
    return digest.hexdigest()


@pytest.mark.parametrize("size", [16 * CHUNK + 3, 48 * CHUNK + 5])
def test_memory_stays_at_about_one_chunk_whatever_the_length(key_table, size, chooser):
    # 64 KiB of pattern, so that ECB's output repeats and the expected hash
    # is cheap; the streams cannot tell it from any other input.
    direction = _directions(key_table, chooser)[0]
    pattern = chooser.randbytes(1 << 16)
    source, target = Generated(pattern, size), Digest()
    tracemalloc.start()
    try:
        written = direction.stream(source, target)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert written == (size + 7) // 8 * 8
    assert target.hash.hexdigest() == _expected_digest(direction, pattern, size)
    # One chunk and a little; an input of 512 MiB may add at most 64 MiB.
    assert peak < CHUNK + (256 << 10)
    assert max(source.requested) <= CHUNK


ARGUMENT_ERRORS = [
    pytest.param(ri3zed.des_encrypt_stream, bytes(7), ValueError, "key must be 8 bytes", id="short-key"),
    pytest.param(ri3zed.des_decrypt_stream, bytes(9), ValueError, "key must be 8 bytes", id="long-key"),
    pytest.param(ri3zed.des_encrypt_stream, "01234567", TypeError, "not str", id="str-key"),
    pytest.param(ri3zed.zu_encrypt_stream, 32, ValueError, "0..31", id="index-32"),
    pytest.param(ri3zed.zu_decrypt_stream, -1, ValueError, "0..31", id="index-minus-1"),
    pytest.param(ri3zed.zu_encrypt_stream, True, TypeError, "not bool", id="bool-index"),
    pytest.param(ri3zed.zu_encrypt_stream, 1.0, TypeError, "not float", id="float-index"),
    pytest.param(ri3zed.zu_decrypt_stream, "3", TypeError, "not str", id="str-index"),
    pytest.param(ri3zed.zu_encrypt_stream, 0x133457799BBCDFF1, ValueError, "not shown", id="key-as-index"),
]


@pytest.mark.parametrize("stream, argument, error, message", ARGUMENT_ERRORS)
def test_arguments_are_refused_before_anything_is_read(stream, argument, error, message):
    source, target = io.BytesIO(bytes(100)), io.BytesIO()
    with pytest.raises(error, match=message) as raised:
        stream(source, target, argument)
    assert source.tell() == 0
    assert target.getvalue() == b""
    assert "133457799" not in str(raised.value) and str(0x133457799BBCDFF1) not in str(raised.value)


class TextLike:
    """Not a TextIOBase, but its read() gives str."""

    def read(self, size: int) -> str:
        return "some text"


FILE_ERRORS = [
    pytest.param(lambda tmp: io.StringIO("text"), lambda tmp: io.BytesIO(), "source", id="StringIO-source"),
    pytest.param(lambda tmp: io.BytesIO(b"data"), lambda tmp: io.StringIO(), "target", id="StringIO-target"),
    pytest.param(
        lambda tmp: io.BytesIO(b"data"),
        lambda tmp: open(tmp / "out.txt", "w"),
        "target",
        id="text-file-target",
    ),
    pytest.param(lambda tmp: b"data", lambda tmp: io.BytesIO(), "source", id="bytes-as-source"),
    pytest.param(
        lambda tmp: io.BytesIO(b"data"), lambda tmp: bytearray(), "target", id="bytearray-as-target"
    ),
    pytest.param(lambda tmp: TextLike(), lambda tmp: io.BytesIO(), "str", id="read-gives-str"),
]


@pytest.mark.parametrize("make_source, make_target, message", FILE_ERRORS)
def test_text_and_other_non_binary_files_are_refused(tmp_path, make_source, make_target, message):
    source, target = make_source(tmp_path), make_target(tmp_path)
    try:
        with pytest.raises(TypeError, match=message):
            ri3zed.des_encrypt_stream(source, target, bytes(8))
        if isinstance(source, io.BytesIO):
            assert source.tell() == 0
    finally:
        if isinstance(target, io.IOBase):
            target.close()


@pytest.mark.parametrize("chunk_size", [0, -8, 12, 8.0, 1 << 31])
def test_chunk_size_must_be_a_positive_multiple_of_8(chunk_size):
    with pytest.raises(ValueError, match="chunk_size"):
        ri3zed.zu_encrypt_stream(io.BytesIO(b"data"), io.BytesIO(), 3, chunk_size=chunk_size)


def test_source_errors_pass_through_after_the_chunks_before(key_table):
    class Failing(io.RawIOBase):
        def __init__(self) -> None:
            self.calls = 0

        def readable(self) -> bool:
            return True

        def readinto(self, buffer) -> int:
            self.calls += 1
            if self.calls > 2:
                raise OSError("disk gone")
            buffer[:] = bytes(len(buffer))
            return len(buffer)

    target = io.BytesIO()
    with pytest.raises(OSError, match="disk gone"):
        ri3zed.zu_encrypt_stream(Failing(), target, 4, chunk_size=SMALL_CHUNK)
    # The two chunks read before the failure are out.
    expected = reference.two_key_triple_des(
        key_table.index_keys[4], key_table.second, bytes(2 * SMALL_CHUNK), True
    )
    assert target.getvalue() == expected


WITHOUT_KEY_FILE = """
import io, json, ri3zed
outcome = {}
for name, stream in [("ZuEnc", ri3zed.zu_encrypt_stream), ("ZuDec", ri3zed.zu_decrypt_stream)]:
    target = io.BytesIO()
    try:
        stream(io.BytesIO(bytes(20)), target, 7, chunk_size=8)
        outcome[name] = None
    except ri3zed.KeyMaterialError as error:
        outcome[name] = [str(error), len(target.getvalue())]
outcome["empty"] = ri3zed.zu_encrypt_stream(io.BytesIO(), io.BytesIO(), 7)
print(json.dumps(outcome))
"""


def test_unavailable_key_material_raises_before_anything_is_written(tmp_path):
    missing = str(tmp_path / "absent.keys")
    outcome = run_python(WITHOUT_KEY_FILE, {"RI3ZED_KEYS": missing})
    for function in ("ZuEnc", "ZuDec"):
        message, written = outcome[function]
        assert message.startswith(f"{function} refused: the key material is unavailable.")
        assert missing in message
        assert written == 0
    # As zu_encrypt(b"", 7): an empty input needs no key.
    assert outcome["empty"] == 0


@pytest.mark.parametrize("function", [ri3zed.des_encrypt_stream, ri3zed.zu_encrypt_stream])
def test_docstring_example_holds(function):
    [examples] = doctest.DocTestFinder(recurse=False).find(function, globs={})
    report = io.StringIO()
    result = doctest.DocTestRunner().run(examples, out=report.write)
    assert result.failed == 0, report.getvalue()


class KeepsWhatItIsGiven(io.RawIOBase):
    """A target that keeps every object write() gets, as a list of chunks may."""

    def __init__(self, keep) -> None:
        self.kept: List[object] = []
        self._keep = keep

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        self.kept.append(self._keep(data))
        return len(data)


@pytest.mark.parametrize("size, chunk_size", [(1000, SMALL_CHUNK), (3 * CHUNK + 5, None)])
@pytest.mark.parametrize("keep", [lambda data: data, memoryview], ids=["the-object", "a-view-of-it"])
def test_a_target_may_keep_what_it_is_given(direction, size, chunk_size, keep, chooser):
    data = chooser.randbytes(size)
    target = KeepsWhatItIsGiven(keep)
    direction.stream(io.BytesIO(data), target, **_options(chunk_size))
    assert len(target.kept) > 1
    assert b"".join(target.kept) == direction.expected(data)


@pytest.mark.parametrize(
    "make",
    [lambda path: io.BytesIO(path.read_bytes()), lambda path: open(path, "r+b")],
    ids=["bytes-io", "file"],
)
def test_one_file_object_as_source_and_target_is_refused(direction, tmp_path, make, chooser):
    data = chooser.randbytes(100)
    (tmp_path / "data").write_bytes(data)
    with make(tmp_path / "data") as both:
        with pytest.raises(ValueError, match="source and target are one file object"):
            direction.stream(both, both, chunk_size=SMALL_CHUNK)
        assert both.tell() == 0
        both.seek(0)
        assert both.read() == data


@pytest.mark.skipif(sys.implementation.name != "cpython", reason="elsewhere each chunk's buffer is new")
@pytest.mark.parametrize("size, chunk_size", [(1000, SMALL_CHUNK), (333, SMALL_CHUNK), (CHUNK + 5, None)])
@pytest.mark.parametrize("make_target", [io.BytesIO, ShortWrites], ids=["bytes-io", "short-writes"])
def test_no_buffer_the_target_let_go_keeps_the_data(direction, monkeypatch, size, chunk_size, make_target, chooser):
    # A decryption's buffers hold plain text: the stream leaves none of it
    # behind in a buffer that the target copied from and let go.
    from ri3zed import _streams

    made = []

    def recorded(size):
        made.append(bytearray(size))
        return made[-1]

    monkeypatch.setattr(_streams, "bytearray", recorded, raising=False)
    data = chooser.randbytes(size)
    target = make_target()
    direction.stream(io.BytesIO(data), target, **_options(chunk_size))
    assert made and all(not any(buffer) for buffer in made)
    received = target.getvalue() if isinstance(target, io.BytesIO) else bytes(target.received)
    assert received == direction.expected(data)
