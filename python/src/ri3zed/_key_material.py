"""Where the library looks for its key file, and the error that says so."""

from __future__ import annotations

import os
import shlex

from ._messages import looks_like_key, printable_text

KEYS_VARIABLE = "RI3ZED_KEYS"
KEY_FILE_NAME = "Ri3zed.keys"


class KeyMaterialError(Exception):
    """ZuEnc or ZuDec refused a call because the key material is unavailable.

    The key file is missing, unreadable or malformed. When RI3ZED_KEYS is
    set, the message names that file; otherwise the library reads its
    build's default key file, which the binding cannot ask it for: the
    message says where a build from source looks (Ri3zed.keys in the
    library's folder, named), that a packager's build names another, and
    that `ri3zed keys check` names the file. It gives the command that says
    what is wrong with the file, and never contains key material. The
    library tries the file again at the first zu_encrypt or zu_decrypt made
    100 ms or more after a failed read (calls before then are refused at
    once), so fixing the file needs no restart.
    """


def unavailable(function: str, library_path: str) -> KeyMaterialError:
    """The error for a refusal by function (ZuEnc or ZuDec) of the library at library_path."""
    refused = f"{function} refused: the key material is unavailable."
    again = "a call made 100 ms or more after this one reads the file again."
    configured = os.environ.get(KEYS_VARIABLE, "")
    if configured:
        printable = printable_text(configured)
        if looks_like_key(printable):
            where, check = " (the path is not shown: it looks like a key)", f'"${KEYS_VARIABLE}"'
        elif printable != configured:
            # Shown escaped; the command names it through the variable, as
            # no shell word could hold it printably.
            where, check = f": {printable}", f'"${KEYS_VARIABLE}"'
        else:
            where, check = f": {configured}", _quoted(configured)
        return KeyMaterialError(
            f"{refused} The library reads it from the file named by {KEYS_VARIABLE}{where}. "
            f"Run `ri3zed keys check {check}` to see why it cannot be used; {again}"
        )
    # The library reads its build's default key file. Which that is was
    # fixed when the library was built (RI3ZED_DEFAULT_KEY_FILE, or else
    # Ri3zed.keys beside it), and none of its five functions tells: so the
    # message says both, and names the command of the same build that knows.
    folder = printable_text(os.path.dirname(library_path))
    if not folder:
        folder_shown = " (the system did not say where the library file is)"
    elif looks_like_key(folder):
        folder_shown = " (not shown: it looks like a key)"
    else:
        folder_shown = f", {folder},"
    return KeyMaterialError(
        f"{refused} {KEYS_VARIABLE} is not set, so the library reads its build's default key file: "
        f"{KEY_FILE_NAME} in the library's folder{folder_shown} unless the library was built with "
        "another (RI3ZED_DEFAULT_KEY_FILE, such as /etc/ri3zed/Ri3zed.keys in the Debian packages). "
        "Run `ri3zed keys check`, with no path, from the same build or package as the library: it "
        f"names that file and says why it cannot be used. Or set {KEYS_VARIABLE} to the key file's "
        f"path; {again}"
    )


def _quoted(path: str) -> str:
    """path as one word on a command line."""
    if os.name != "nt":
        return shlex.quote(path)
    return f'"{path}"' if " " in path else path
