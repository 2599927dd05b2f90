"""Messages show a value the user gave as the ri3zed command does: escaped, or not at all."""

from __future__ import annotations

import pytest
from ri3zed import _messages
from support import run_python

# Each row: a value, and how a message shows it (the command's rule: quoted
# with C escapes when it holds a control character, a byte that is not
# UTF-8 or a double quote; as it is otherwise).
PRINTABLE = [
    pytest.param("/srv/keys/site.keys", "/srv/keys/site.keys", id="plain"),
    pytest.param("/srv/clés/été 2026", "/srv/clés/été 2026", id="accented-and-space"),
    pytest.param("C:\\keys\\site.keys", "C:\\keys\\site.keys", id="backslash-alone"),
    pytest.param("/x\n\x1b[31m", '"/x\\n\\033[31m"', id="line-end-and-escape"),
    pytest.param("a\tb\rc", '"a\\tb\\rc"', id="tab-and-carriage-return"),
    pytest.param("nul\x00del\x7f", '"nul\\000del\\177"', id="nul-and-delete"),
    pytest.param("c1\u0085\u009b", '"c1\\302\\205\\302\\233"', id="c1-controls"),
    pytest.param('say "hi"', '"say \\"hi\\""', id="double-quote"),
    pytest.param("back\\slash\n", '"back\\\\slash\\n"', id="backslash-when-quoted"),
    pytest.param("latin1-\udce9", '"latin1-\\351"', id="byte-that-is-not-utf-8"),
    pytest.param("lone-\ud800", '"lone-\\355\\240\\200"', id="lone-surrogate"),
    pytest.param("\u2028 and \U0001f511", "\u2028 and \U0001f511", id="other-unicode"),
]


@pytest.mark.parametrize("value, expected", PRINTABLE)
def test_printable_text(value, expected):
    assert _messages.printable_text(value) == expected
    assert _messages.shown(value, "origin") == expected


@pytest.mark.parametrize(
    "value",
    [
        pytest.param("0123456789abcdef", id="a-key"),
        pytest.param("\x01234567", id="digits-joined-by-an-escape"),
        pytest.param("\n0123456789abcdef", id="a-key-after-a-line-end"),
    ],
)
def test_a_value_that_looks_like_a_key_is_not_shown_escaped_or_not(value):
    assert (
        _messages.shown(value, "RI3ZED_KEYS path") == "the RI3ZED_KEYS path (not shown: it looks like a key)"
    )


CALL_ZU_ENCRYPT = """
import json, ri3zed
try:
    ri3zed.zu_encrypt(b"x", 3)
except ri3zed.KeyMaterialError as error:
    print(json.dumps(str(error)))
"""
CALL_LOAD = """
import json, ri3zed
try:
    ri3zed.load()
except OSError as error:
    print(json.dumps(str(error)))
"""
HOSTILE = "/x\n\x1b[31mri3zed: done\udcff"
HOSTILE_SHOWN = '"/x\\n\\033[31mri3zed: done\\377"'


@pytest.mark.parametrize(
    "code, variable, lines",
    [
        pytest.param(CALL_ZU_ENCRYPT, "RI3ZED_KEYS", 1, id="key-file"),
        pytest.param(CALL_LOAD, "RI3ZED_LIBRARY", 3, id="library-file"),
    ],
)
def test_a_path_with_control_characters_is_shown_escaped(code, variable, lines):
    message = run_python(code, {variable: HOSTILE})
    assert HOSTILE_SHOWN in message
    # The message's own lines, and no character that acts on a terminal.
    assert len(message.split("\n")) == lines
    assert not any(ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) <= 0x9F for c in message)


def test_the_check_command_in_the_message_names_the_variable_for_such_a_path():
    message = run_python(CALL_ZU_ENCRYPT, {"RI3ZED_KEYS": HOSTILE})
    assert '`ri3zed keys check "$RI3ZED_KEYS"`' in message
