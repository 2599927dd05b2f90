"""Without usable key material, zu_encrypt and zu_decrypt raise KeyMaterialError.

The library reads its key file once per process, so each case runs in a
fresh interpreter with its own RI3ZED_KEYS and library file; a build of the
library with a default key file of its own is made for the cases that need
one.
"""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess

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


def _path_that_looks_like_a_key(tmp_path, library_file):
    return {"RI3ZED_KEYS": str(tmp_path / "a1b2c3d4e5f60718.keys")}, None


def _copy_in(folder, library_file, keys=None):
    folder.mkdir()
    copy = shutil.copy(library_file, folder / "libRi3zed.so.1")
    return {"RI3ZED_LIBRARY": str(copy), "RI3ZED_KEYS": keys}


def _beside_a_copy(tmp_path, library_file):
    return _copy_in(tmp_path / "lib", library_file), str(tmp_path / "lib")


def _beside_a_copy_with_empty_variable(tmp_path, library_file):
    return _copy_in(tmp_path / "lib", library_file, keys=""), str(tmp_path / "lib")


def _beside_the_file_a_link_names(tmp_path, library_file):
    real, links = tmp_path / "real", tmp_path / "links"
    real.mkdir()
    links.mkdir()
    # Under the real file's own name (libRi3zed.so.MAJOR.MINOR.PATCH).
    target = shutil.copy(library_file, real / os.path.basename(library_file))
    os.symlink(target, links / "libRi3zed.so.1")
    return {"RI3ZED_LIBRARY": str(links / "libRi3zed.so.1"), "RI3ZED_KEYS": None}, str(real)


def _in_a_folder_that_looks_like_a_key(tmp_path, library_file):
    return _copy_in(tmp_path / "c0ffee0123456789", library_file), None


# Each sets up a process without usable key material. With RI3ZED_KEYS set,
# it gives the key file the message must name; without, the library's
# folder (where a build from source looks). None: the path is not shown.
NAMED_BY_THE_VARIABLE = [
    pytest.param(_missing_file, id="missing-file"),
    pytest.param(_malformed_file, id="malformed-file"),
    pytest.param(_path_that_looks_like_a_key, id="key-like-path"),
]
THE_LIBRARY_DEFAULT = [
    pytest.param(_beside_a_copy, id="beside-the-library"),
    pytest.param(_beside_a_copy_with_empty_variable, id="empty-variable"),
    pytest.param(_beside_the_file_a_link_names, id="beside-the-link-target"),
    pytest.param(_in_a_folder_that_looks_like_a_key, id="key-like-folder"),
]


def _refusals(environment):
    """The KeyMaterialError messages of ZuEnc and ZuDec in a fresh process."""
    outcome = run_python(TRY_EVERY_CALL, environment)
    assert outcome["DesEnc"] == 16  # DES and the clock index need no key file
    assert 0 <= outcome["GetIndexKey"] <= 31
    messages = [outcome["ZuEnc"], outcome["ZuDec"]]
    for function, message in zip(("ZuEnc", "ZuDec"), messages):
        assert message is not None, f"{function} succeeded without key material"
        assert message.startswith(f"{function} refused: the key material is unavailable")
        assert "ri3zed keys check" in message
        # No value that could be a key, from the file or the environment.
        assert not re.search("[0-9A-Fa-f]{8}", message)
    return messages


@pytest.mark.parametrize("situation", NAMED_BY_THE_VARIABLE)
def test_message_names_the_file_in_the_variable_and_how_to_check_it(tmp_path, library_file, situation):
    environment, key_file = situation(tmp_path, library_file)
    for message in _refusals(environment):
        assert "the file named by RI3ZED_KEYS" in message
        if key_file is None:
            assert "not shown: it looks like a key" in message
            assert '`ri3zed keys check "$RI3ZED_KEYS"`' in message
        else:
            assert f": {key_file}." in message
            assert f"`ri3zed keys check {key_file}`" in message


@pytest.mark.parametrize("situation", THE_LIBRARY_DEFAULT)
def test_without_the_variable_the_message_names_no_file_as_the_one_read(tmp_path, library_file, situation):
    # The binding cannot ask the library which default it was built with, so
    # the file beside the library is only the case of a build from source.
    environment, folder = situation(tmp_path, library_file)
    for message in _refusals(environment):
        assert "RI3ZED_KEYS is not set" in message
        assert "unless the library was built with another (RI3ZED_DEFAULT_KEY_FILE" in message
        assert "Run `ri3zed keys check`, with no path" in message
        if folder is None:
            assert "Ri3zed.keys in the library's folder (not shown: it looks like a key)" in message
        else:
            assert f"Ri3zed.keys in the library's folder, {folder}, unless" in message
            assert os.path.join(folder, "Ri3zed.keys") not in message


@pytest.mark.parametrize("name", ["libRi3zed.so.1", "c0ffee0123456789.so"], ids=["plain", "key-like"])
def test_a_library_file_the_system_did_not_place_is_not_named(monkeypatch, name):
    # Where the system does not say which file it loaded, the binding has
    # only the name it was given, which may be a misplaced key.
    from ri3zed import _key_material

    monkeypatch.delenv("RI3ZED_KEYS")
    message = str(_key_material.unavailable("ZuEnc", name))
    assert "Ri3zed.keys in the library's folder (the system did not say where the library file is)" in message
    assert name not in message


@pytest.fixture(scope="module")
def configured_build(tmp_path_factory):
    """A build of this source's library and command that reads a key file of its own when
    RI3ZED_KEYS is unset (RI3ZED_DEFAULT_KEY_FILE), as a packager's build does."""
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    cmake = shutil.which("cmake")
    if cmake is None or not os.path.isfile(os.path.join(source, "src", "keys", "key_file.cpp")):
        pytest.skip("needs cmake and the library's source beside python/")
    root = tmp_path_factory.mktemp("configured")
    build, key_file = root / "build", root / "etc" / "Ri3zed.keys"
    key_file.parent.mkdir()
    options = ["-DCMAKE_BUILD_TYPE=Release", f"-DRI3ZED_DEFAULT_KEY_FILE={key_file}"]
    options += [f"-DRI3ZED_BUILD_{part}=OFF" for part in ("TESTS", "EXAMPLES", "BENCHMARKS")]
    for command in (
        [cmake, "-S", source, "-B", str(build), *options],
        [cmake, "--build", str(build), "--target", "Ri3zed", "ri3zed", "--parallel", "8"],
    ):
        completed = subprocess.run(command, capture_output=True, text=True, timeout=600)
        assert completed.returncode == 0, completed.stdout + completed.stderr
    return build / "src" / "libRi3zed.so.1", build / "tools" / "ri3zed", key_file


def test_a_packagers_build_is_not_said_to_read_the_file_beside_it(configured_build):
    library, command, key_file = configured_build
    environment = {"RI3ZED_LIBRARY": str(library), "RI3ZED_KEYS": None}
    beside = os.path.join(os.path.dirname(os.path.realpath(library)), "Ri3zed.keys")
    for message in _refusals(environment):
        assert beside not in message
        assert "unless the library was built with another (RI3ZED_DEFAULT_KEY_FILE" in message
    # The command the message points to names the file this build reads.
    checked = subprocess.run(
        [str(command), "keys", "check"],
        capture_output=True,
        text=True,
        env={name: value for name, value in os.environ.items() if name != "RI3ZED_KEYS"},
        timeout=60,
    )
    assert checked.returncode == 1
    assert f"{key_file}: no such file" in checked.stderr


def test_a_packagers_build_reads_its_default_key_file(configured_build, chooser):
    library, _, key_file = configured_build
    table = KeyTable.random(chooser)
    table.write(str(key_file))
    try:
        code = (
            "import json, sys, ri3zed\n"
            "data = bytes.fromhex(sys.stdin.read())\n"
            "print(json.dumps(ri3zed.zu_encrypt(data, 9).hex()))\n"
        )
        data = chooser.randbytes(13)
        environment = {"RI3ZED_LIBRARY": str(library), "RI3ZED_KEYS": None}
        cipher_text = run_python(code, environment, stdin=data.hex())
    finally:
        os.remove(key_file)
    expected = reference.two_key_triple_des(table.index_keys[9], table.second, data, True)
    assert bytes.fromhex(cipher_text) == expected


def test_the_key_file_is_read_again_after_a_refusal(tmp_path, chooser):
    key_file = tmp_path / "late.keys"
    table = KeyTable.random(chooser)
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
    data = chooser.randbytes(19)
    outcome = run_python(
        code, {"RI3ZED_KEYS": str(key_file)}, stdin=json.dumps({"text": table.text(), "data": data.hex()})
    )
    expected = reference.two_key_triple_des(table.index_keys[3], table.second, data, True)
    assert outcome["refused"]
    assert bytes.fromhex(outcome["cipher_text"]) == expected
