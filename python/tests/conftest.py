"""Shared set-up: a throwaway key file for the whole session, fresh processes, one seed.

The library reads its key file once per process, at the first ZuEnc or
ZuDec, so the key file is in place (and RI3ZED_KEYS names it) before any
test runs, and a test that needs other key material runs in a new process.
The library under test is RI3ZED_LIBRARY's (scripts/test-python sets it).

The keys and data come from the session's seed (support.SEED), which the
report's header shows, and every failure's report too; RI3ZED_TEST_SEED set
to it makes them again.
"""

from __future__ import annotations

import os
import tempfile
from random import Random
from typing import Iterator, List

import pytest
from support import SEED, SEED_VARIABLE, KeyTable, seeded

_AGAIN = f"{SEED_VARIABLE}={SEED} makes this run's keys and data again"


def pytest_report_header(config: pytest.Config) -> List[str]:
    return [f"keys and data from seed {SEED} ({_AGAIN})"]


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo) -> Iterator[None]:
    outcome = yield
    report = outcome.get_result()
    if report.failed:
        report.sections.append(("seed", _AGAIN))


def pytest_terminal_summary(terminalreporter, exitstatus: int, config: pytest.Config) -> None:
    if terminalreporter.stats.get("failed") or terminalreporter.stats.get("error"):
        terminalreporter.write_line(_AGAIN)


@pytest.fixture
def chooser(request: pytest.FixtureRequest) -> Random:
    """This test's keys and data: from the seed and the test's id, whatever runs before it."""
    return seeded(request.node.nodeid)


@pytest.fixture(scope="session", autouse=True)
def key_table() -> Iterator[KeyTable]:
    """This session's key material, in the file RI3ZED_KEYS names; removed at the end."""
    table = KeyTable.random(seeded("session key table"))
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
