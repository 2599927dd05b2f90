"""What an error message may show of a value the user gave.

The rule is the ri3zed command's: a value (an argument, a path, an
environment variable) holding 8 or more hexadecimal digits in a row may be a
key typed into the wrong place, so no message shows it; the message names
where the value came from instead. An int is judged by its decimal digits.
"""

from __future__ import annotations

import re

_KEY_LIKE = re.compile(r"[0-9A-Fa-f]{8}")


def looks_like_key(value: str) -> bool:
    """True when value holds 8 or more hexadecimal digits in a row."""
    return _KEY_LIKE.search(value) is not None


def shown(value: str, origin: str) -> str:
    """value itself, or a name for it built from origin when it looks like a key."""
    if looks_like_key(value):
        return f"the {origin} (not shown: it looks like a key)"
    return value
