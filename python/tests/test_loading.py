"""Which library file is loaded, and what is said when none can be."""

from __future__ import annotations

import ctypes
import os

import pytest
import reference
import ri3zed
from support import run_python

FIRST_CALL = """
import json, ri3zed
try:
    print(json.dumps(["ok", ri3zed.des_encrypt(b"first call", bytes(8)).hex()]))
except Exception as error:
    print(json.dumps([type(error).__name__, str(error)]))
"""


def _missing(tmp_path):
    return str(tmp_path / "absent" / "libRi3zed.so.1")


def _not_a_library(tmp_path):
    path = tmp_path / "libRi3zed.so.1"
    path.write_text("not a shared object, only text long enough to hold an ELF header\n" * 4)
    return str(path)


def _another_library(tmp_path):
    return "libm.so.6"


def _key_like_folder(tmp_path):
    return str(tmp_path / "c0ffee0123456789" / "libRi3zed.so.1")


# Each gives an RI3ZED_LIBRARY that does not load, what the message must
# say about why, and whether it may show the path.
UNLOADABLE = [
    pytest.param(_missing, "No such file", True, id="missing-file"),
    pytest.param(_not_a_library, "invalid ELF header", True, id="not-a-library"),
    pytest.param(_another_library, "not the Ri3zed library", True, id="another-library"),
    pytest.param(_key_like_folder, "not shown: it looks like a key", False, id="key-like-path"),
]


@pytest.mark.parametrize("value, reason, path_shown", UNLOADABLE)
def test_an_unloadable_library_is_an_os_error_naming_what_was_tried(tmp_path, value, reason, path_shown):
    library = value(tmp_path)
    error, message = run_python(FIRST_CALL, {"RI3ZED_LIBRARY": library})
    assert error == "OSError"
    assert message.startswith("cannot load the Ri3zed library; tried:")
    assert "RI3ZED_LIBRARY" in message
    assert reason in message
    assert (library in message) == path_shown


CONVENTIONS = [
    pytest.param("cdecl", "ok", id="cdecl"),
    pytest.param("stdcall", "ok", id="stdcall-is-cdecl-here"),
    pytest.param("", "ok", id="empty-means-cdecl"),
    pytest.param("fastcall", "ValueError", id="unknown"),
]


@pytest.mark.parametrize("convention, outcome", CONVENTIONS)
def test_calling_convention_variable(convention, outcome):
    result, detail = run_python(FIRST_CALL, {"RI3ZED_CALLING_CONVENTION": convention})
    assert result == outcome
    if outcome == "ok":
        assert bytes.fromhex(detail) == reference.des(bytes(8), b"first call", True)
    else:
        assert "RI3ZED_CALLING_CONVENTION" in detail


def test_load_takes_the_path_as_an_argument(tmp_path):
    library = os.environ.get("RI3ZED_LIBRARY") or ri3zed.load()
    code = (
        "import json, sys, ri3zed\n"
        "path = ri3zed.load(sys.stdin.read())\n"
        "print(json.dumps([path, ri3zed.des_encrypt(b'first call', bytes(8)).hex()]))\n"
    )
    path, cipher_text = run_python(code, {"RI3ZED_LIBRARY": None}, stdin=library)
    assert path == os.path.realpath(library)
    assert bytes.fromhex(cipher_text) == reference.des(bytes(8), b"first call", True)


def test_load_reports_the_real_file_and_keeps_it():
    path = ri3zed.load()
    library = os.environ.get("RI3ZED_LIBRARY")
    if library:
        assert path == os.path.realpath(library)
        assert ri3zed.load(library) == path
    assert os.path.isabs(path)
    with pytest.raises(RuntimeError, match="already loaded"):
        ri3zed.load(calling_convention="stdcall")


def test_both_ways_of_finding_the_library_file_agree():
    # /proc/self/maps is what Linux uses; dladdr stands in where there is no /proc.
    from ri3zed import _library

    address = ctypes.cast(_library.library().DesEnc, ctypes.c_void_p).value
    assert _library._mapped_file(address) == _library._dladdr_file(address) == ri3zed.load()
