"""Where the library looks for its key file, and the error that says so."""

from __future__ import annotations

import os
import shlex

from ._messages import looks_like_key

KEYS_VARIABLE = "RI3ZED_KEYS"
KEY_FILE_NAME = "Ri3zed.keys"


class KeyMaterialError(Exception):
    """ZuEnc or ZuDec refused a call because the key material is unavailable.

    The key file is missing, unreadable or malformed. The message names the
    file the library reads (from RI3ZED_KEYS, or Ri3zed.keys beside the
    library file) and the command that says what is wrong with it; it never
    contains key material. The library tries the file again at the first
    zu_encrypt or zu_decrypt made 100 ms or more after a failed read (calls
    before then are refused at once), so fixing the file needs no restart.
    """


def unavailable(function: str, library_path: str) -> KeyMaterialError:
    """The error for a refusal by function (ZuEnc or ZuDec) of the library at library_path."""
    configured = os.environ.get(KEYS_VARIABLE, "")
    if configured:
        key_file, stand_in, instead = configured, f'"${KEYS_VARIABLE}"', ""
        where = f"the file named by {KEYS_VARIABLE}"
    else:
        key_file = os.path.join(os.path.dirname(library_path), KEY_FILE_NAME)
        stand_in, instead = "KEY_FILE", f", or set {KEYS_VARIABLE} to the key file's path"
        where = f"{KEY_FILE_NAME} beside the library file, as {KEYS_VARIABLE} is not set"
    if looks_like_key(key_file):
        where += " (the path is not shown: it looks like a key)"
    elif key_file == KEY_FILE_NAME and not configured:
        where += f" (the system did not say where {library_path} is)"
    else:
        where += f": {key_file}"
        stand_in = _quoted(key_file)
    return KeyMaterialError(
        f"{function} refused: the key material is unavailable. The library reads it from {where}. "
        f"Run `ri3zed keys check {stand_in}` to see why it cannot be used{instead}; "
        "a call made 100 ms or more after this one reads the file again."
    )


def _quoted(path: str) -> str:
    """path as one word on a command line."""
    if os.name != "nt":
        return shlex.quote(path)
    return f'"{path}"' if " " in path else path
