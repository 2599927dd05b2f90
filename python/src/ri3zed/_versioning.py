"""The package's version, which is the Ri3zed project's (its file VERSION).

A built package (a wheel, or pip's install from the checkout or from a
source distribution) carries it in ri3zed/_version.py, which the build
writes. Run from the checkout unbuilt (python/src on sys.path, or an
editable install), the package reads the checkout's VERSION itself, so it
always tells the version of the code that runs.
"""

from __future__ import annotations

import os
import re

_VERSION_PATTERN = re.compile(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)")


def package_version() -> str:
    try:
        from ._version import version  # type: ignore[import]

        return str(version)
    except ImportError:
        pass
    checkout = _checkout_version()
    if checkout is not None:
        return checkout
    from importlib.metadata import PackageNotFoundError, version as installed_version

    try:
        return installed_version("ri3zed")
    except PackageNotFoundError:
        return "0+unknown"


def _checkout_version() -> str | None:
    """VERSION at the top of the checkout that holds python/src/ri3zed/."""
    package = os.path.dirname(os.path.abspath(__file__))
    python = os.path.dirname(os.path.dirname(package))
    if not os.path.isfile(os.path.join(python, "setup.py")):
        return None
    try:
        with open(os.path.join(python, os.pardir, "VERSION"), encoding="ascii") as file:
            text = file.read().strip()
    except (OSError, UnicodeDecodeError):
        return None
    return text if _VERSION_PATTERN.fullmatch(text) else None
