"""Shared set-up: a throwaway key file for the whole session, and fresh processes.

The library reads its key file once per process, at the first ZuEnc or
ZuDec, so the key file is in place (and RI3ZED_KEYS names it) before any
test runs, and a test that needs other key material runs in a new process.
The library under test is RI3ZED_LIBRARY's (scripts/test-python sets it).
"""

from __future__ import annotations

import os
import tempfile
from typing import Iterator

import pytest
from support import KeyTable


@pytest.fixture(scope="session", autouse=True)
def key_table() -> Iterator[KeyTable]:
    """This session's key material, in the file RI3ZED_KEYS names; removed at the end."""
    table = KeyTable.random()
    with tempfile.TemporaryDirectory(prefix="ri3zed-tests-") as folder:
        path = os.path.join(folder, "session.keys")
        table.write(path)
        previous = os.environ.get("RI3ZED_KEYS")
        os.environ["RI3ZED_KEYS"] = path
        try:
            yield table
        finally:
            if previous is None:
                del os.environ["RI3ZED_KEYS"]
            else:
                os.environ["RI3ZED_KEYS"] = previous
