"""key_check_value() names the library's keys as cryptography computes it from the key file."""

from __future__ import annotations

import dataclasses

import pytest
import reference
import ri3zed
from support import KeyTable, run_python

PRINT_IT = "import json, ri3zed\nprint(json.dumps(ri3zed.key_check_value()))\n"


def test_the_session_key_file(key_table):
    expected = reference.key_check_value(key_table.index_keys, key_table.second)
    assert ri3zed.key_check_value() == expected


def _with_index_key(table, index):
    keys = list(table.index_keys)
    keys[index] = bytes(byte ^ 0x02 for byte in keys[index])  # not just a parity bit
    return dataclasses.replace(table, index_keys=keys)


# Each changes one key of a key file: the value must follow it.
CHANGES = [
    pytest.param(lambda table: _with_index_key(table, 0), id="index-key-0"),
    pytest.param(lambda table: _with_index_key(table, 31), id="index-key-31"),
    pytest.param(
        lambda table: dataclasses.replace(table, second=bytes(b ^ 0x02 for b in table.second)),
        id="second-key",
    ),
]


@pytest.mark.parametrize("change", CHANGES)
def test_every_key_counts(tmp_path, change, chooser):
    base = KeyTable.random(chooser)
    values = []
    for name, table in (("base", base), ("changed", change(base))):
        path = str(tmp_path / f"{name}.keys")
        table.write(path)
        got = run_python(PRINT_IT, {"RI3ZED_KEYS": path})
        assert got == reference.key_check_value(table.index_keys, table.second)
        values.append(got)
    assert values[0] != values[1]


def _malformed(tmp_path):
    path = tmp_path / "broken.keys"
    path.write_text("0 0123\nsecond zz\n")
    return str(path)


@pytest.mark.parametrize(
    "key_file", [lambda tmp_path: str(tmp_path / "absent.keys"), _malformed], ids=["missing", "malformed"]
)
def test_without_usable_keys_it_raises_key_material_error(tmp_path, key_file):
    code = (
        "import json, ri3zed\n"
        "try:\n"
        "    print(json.dumps(ri3zed.key_check_value()))\n"
        "except ri3zed.KeyMaterialError as error:\n"
        "    print(json.dumps({'refused': str(error)}))\n"
    )
    outcome = run_python(code, {"RI3ZED_KEYS": key_file(tmp_path)})
    assert isinstance(outcome, dict), "a value without key material"
    assert outcome["refused"].startswith("ZuEnc refused: the key material is unavailable")


def test_a_refusal_is_not_kept(tmp_path, chooser):
    # A key file deployed after a refused call is read at the next call
    # 100 ms later, and the value is then its own.
    table = KeyTable.random(chooser)
    code = (
        "import json, os, sys, time, ri3zed\n"
        "try:\n"
        "    ri3zed.key_check_value()\n"
        "    refused = False\n"
        "except ri3zed.KeyMaterialError:\n"
        "    refused = True\n"
        "descriptor = os.open(os.environ['RI3ZED_KEYS'], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)\n"
        "with os.fdopen(descriptor, 'w') as key_file:\n"
        "    key_file.write(sys.stdin.read())\n"
        "time.sleep(0.15)  # a failed read stands for 100 ms\n"
        "print(json.dumps({'refused': refused, 'value': ri3zed.key_check_value()}))\n"
    )
    outcome = run_python(code, {"RI3ZED_KEYS": str(tmp_path / "late.keys")}, stdin=table.text())
    assert outcome == {"refused": True, "value": reference.key_check_value(table.index_keys, table.second)}
