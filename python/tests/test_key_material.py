"""Without usable key material, zu_encrypt and zu_decrypt raise KeyMaterialError.

The library reads its key file once per process, so each case runs in a
fresh interpreter with its own RI3ZED_KEYS and library file.
"""

from __future__ import annotations

import json
import os
import re
import shutil

import pytest
import reference
import ri3zed
from support import KeyTable, run_python

TRY_EVERY_CALL = """
import json, ri3zed
outcome = {}
for function, call in [("ZuEnc", lambda: ri3zed.zu_encrypt(b"nine byte", 7)),
                       ("ZuDec", lambda: ri3zed.zu_decrypt(bytes(16), 7))]:
    try:
        call()
        outcome[function] = None
    except ri3zed.KeyMaterialError as error:
        outcome[function] = str(error)
outcome["DesEnc"] = len(ri3zed.des_encrypt(b"nine byte", bytes(8)))
outcome["GetIndexKey"] = ri3zed.get_index_key()
print(json.dumps(outcome))
"""


@pytest.fixture(scope="module")
def library_file():
    """The real file of the library under test."""
    return ri3zed.load()


def _missing_file(tmp_path, library_file):
    path = str(tmp_path / "absent.keys")
    return {"RI3ZED_KEYS": path}, path


def _malformed_file(tmp_path, library_file):
    path = tmp_path / "broken.keys"
    path.write_text("0 0123\nsecond zz\n")
    return {"RI3ZED_KEYS": str(path)}, str(path)


def _beside_a_copy(tmp_path, library_file, keys=None):
    folder = tmp_path / "lib"
    folder.mkdir()
    copy = shutil.copy(library_file, folder / "libRi3zed.so.1")
    return {"RI3ZED_LIBRARY": str(copy), "RI3ZED_KEYS": keys}, str(folder / "Ri3zed.keys")


def _beside_a_copy_with_empty_variable(tmp_path, library_file):
    return _beside_a_copy(tmp_path, library_file, keys="")


def _beside_the_file_a_link_names(tmp_path, library_file):
    real, links = tmp_path / "real", tmp_path / "links"
    real.mkdir()
    links.mkdir()
    target = shutil.copy(library_file, real / "libRi3zed.so.1.0.0")
    os.symlink(target, links / "libRi3zed.so.1")
    return {"RI3ZED_LIBRARY": str(links / "libRi3zed.so.1"), "RI3ZED_KEYS": None}, str(real / "Ri3zed.keys")


def _path_that_looks_like_a_key(tmp_path, library_file):
    return {"RI3ZED_KEYS": str(tmp_path / "a1b2c3d4e5f60718.keys")}, None


# Each sets up a process without usable key material and gives its
# environment and the key file its message must name (None: not shown).
WITHOUT_KEY_MATERIAL = [
    pytest.param(_missing_file, "RI3ZED_KEYS", id="missing-file"),
    pytest.param(_malformed_file, "RI3ZED_KEYS", id="malformed-file"),
    pytest.param(_beside_a_copy, "RI3ZED_KEYS is not set", id="beside-the-library"),
    pytest.param(_beside_a_copy_with_empty_variable, "RI3ZED_KEYS is not set", id="empty-variable"),
    pytest.param(_beside_the_file_a_link_names, "RI3ZED_KEYS is not set", id="beside-the-link-target"),
    pytest.param(_path_that_looks_like_a_key, "RI3ZED_KEYS", id="key-like-path"),
]


@pytest.mark.parametrize("situation, names_variable", WITHOUT_KEY_MATERIAL)
def test_message_names_the_key_file_and_how_to_check_it(tmp_path, library_file, situation, names_variable):
    environment, key_file = situation(tmp_path, library_file)
    outcome = run_python(TRY_EVERY_CALL, environment)
    for function in ("ZuEnc", "ZuDec"):
        message = outcome[function]
        assert message is not None, f"{function} succeeded without key material"
        assert message.startswith(f"{function} refused: the key material is unavailable")
        assert names_variable in message
        assert "ri3zed keys check" in message
        if key_file is None:
            assert "not shown: it looks like a key" in message
        else:
            assert f": {key_file}." in message
            assert f"`ri3zed keys check {key_file}`" in message
        # No value that could be a key, from the file or the environment.
        assert not re.search("[0-9A-Fa-f]{8}", message)
    assert outcome["DesEnc"] == 16  # DES and the clock index need no key file
    assert 0 <= outcome["GetIndexKey"] <= 31


def test_the_key_file_is_read_again_after_a_refusal(tmp_path):
    key_file = tmp_path / "late.keys"
    table = KeyTable.random()
    code = (
        "import json, os, sys, time, ri3zed\n"
        "request = json.loads(sys.stdin.read())\n"
        "try:\n"
        "    ri3zed.zu_encrypt(b'early', 3)\n"
        "    refused = False\n"
        "except ri3zed.KeyMaterialError:\n"
        "    refused = True\n"
        "descriptor = os.open(os.environ['RI3ZED_KEYS'], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)\n"
        "with os.fdopen(descriptor, 'w') as key_file:\n"
        "    key_file.write(request['text'])\n"
        "time.sleep(0.15)  # a failed read stands for 100 ms\n"
        "cipher_text = ri3zed.zu_encrypt(bytes.fromhex(request['data']), 3)\n"
        "print(json.dumps({'refused': refused, 'cipher_text': cipher_text.hex()}))\n"
    )
    data = os.urandom(19)
    outcome = run_python(
        code, {"RI3ZED_KEYS": str(key_file)}, stdin=json.dumps({"text": table.text(), "data": data.hex()})
    )
    expected = reference.two_key_triple_des(table.index_keys[3], table.second, data, True)
    assert outcome["refused"]
    assert bytes.fromhex(outcome["cipher_text"]) == expected
