r"""What an error message may show of a value the user gave.

The rules are the ri3zed command's:

- A value (an argument, a path, an environment variable) holding 8 or more
  hexadecimal digits in a row may be a key typed into the wrong place, so no
  message shows it; the message names where the value came from instead. An
  int is judged by its decimal digits.
- A value with a control character (U+0000 to U+001F, U+007F to U+009F), a
  byte that is not UTF-8 or a double quote is shown in double quotes with C
  escapes, as git shows such file names: \t, \n, \r, \", \\ and three octal
  digits for every other such byte (\033 for escape). So no value can act
  on the terminal or forge a line of the message.
"""

from __future__ import annotations

import re

_KEY_LIKE = re.compile(r"[0-9A-Fa-f]{8}")
_NAMED_ESCAPES = {0x09: "\\t", 0x0A: "\\n", 0x0D: "\\r", 0x22: '\\"', 0x5C: "\\\\"}


def looks_like_key(value: str) -> bool:
    """True when value holds 8 or more hexadecimal digits in a row."""
    return _KEY_LIKE.search(value) is not None


def printable_text(value: str) -> str:
    """value as a message may print it: itself, or quoted with C escapes where it must be."""
    data = _bytes_of(value)
    if not _needs_quoting(data):
        return value
    text = ['"']
    at = 0
    while at < len(data):
        length = _printable_length(data, at)
        if length and data[at] not in (0x22, 0x5C):
            text.append(data[at : at + length].decode("utf-8"))
            at += length
            continue
        text.append(_NAMED_ESCAPES.get(data[at]) or f"\\{data[at]:03o}")
        at += 1
    text.append('"')
    return "".join(text)


def shown(value: str, origin: str) -> str:
    """printable_text(value), or a name for it built from origin when it looks like a key.

    Escaping adds octal digits, which could join digits of the value into a
    run as long as a key's: the escaped text is held to the rule.
    """
    printable = printable_text(value)
    if looks_like_key(printable):
        return f"the {origin} (not shown: it looks like a key)"
    return printable


def _bytes_of(value: str) -> bytes:
    """The bytes value stands for: a path's undecodable bytes come back as they were.

    Python keeps a byte that is not UTF-8 in a file name or the environment
    as a lone surrogate U+DC80 to U+DCFF; any other lone surrogate becomes
    its three bytes, which are not well-formed UTF-8 and so are escaped.
    """
    try:
        return value.encode("utf-8")
    except UnicodeEncodeError:
        pass
    return b"".join(
        bytes([ord(character) - 0xDC00])
        if "\udc80" <= character <= "\udcff"
        else character.encode("utf-8", "surrogatepass")
        for character in value
    )


def _printable_length(data: bytes, at: int) -> int:
    """The length of the printable character at data[at], in bytes; 0 when that byte must be escaped.

    0 for a control character, or a byte that does not begin a well-formed
    UTF-8 sequence (Unicode's table 3-7).
    """
    first = data[at]
    if first < 0x80:
        return 1 if first >= 0x20 and first != 0x7F else 0
    low, high = 0x80, 0xBF  # the range of the second byte
    if 0xC2 <= first <= 0xDF:
        length = 2
        if first == 0xC2:
            low = 0xA0  # U+0080 to U+009F are controls
    elif 0xE0 <= first <= 0xEF:
        length = 3
        if first == 0xE0:
            low = 0xA0  # no overlong forms
        if first == 0xED:
            high = 0x9F  # no surrogates
    elif 0xF0 <= first <= 0xF4:
        length = 4
        if first == 0xF0:
            low = 0x90  # no overlong forms
        if first == 0xF4:
            high = 0x8F  # nothing past U+10FFFF
    else:
        return 0
    following = data[at + 1 : at + length]
    if len(following) < length - 1 or not low <= following[0] <= high:
        return 0
    if any(not 0x80 <= byte <= 0xBF for byte in following[1:]):
        return 0
    return length


def _needs_quoting(data: bytes) -> bool:
    at = 0
    while at < len(data):
        length = _printable_length(data, at)
        if length == 0 or data[at] == 0x22:
            return True
        at += length
    return False
