"""Helpers for the tests: the session's seed, key tables and fresh interpreters."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from dataclasses import dataclass, field
from random import Random, SystemRandom
from typing import Dict, List, Optional

SEED_VARIABLE = "RI3ZED_TEST_SEED"


def _session_seed() -> int:
    """RI3ZED_TEST_SEED's number where it is set, else a new one each session."""
    given = os.environ.get(SEED_VARIABLE, "").strip()
    if not given:
        return SystemRandom().getrandbits(64)
    try:
        return int(given, 0)
    except ValueError:
        raise ValueError(f"{SEED_VARIABLE} must be a whole number, not {given!r}") from None


# Every key and every piece of data the tests make comes from this seed, so
# a failing run repeats with RI3ZED_TEST_SEED set to it (the report shows it;
# the keys themselves are never shown).
SEED = _session_seed()


def seeded(purpose: str) -> Random:
    """A generator for one purpose (a test's id, a fixture's name), decided by the seed and the purpose alone."""
    return Random(f"{SEED}/{purpose}")


@dataclass(frozen=True)
class KeyTable:
    """The keys in a key file: 32 index keys and the second key.

    Its repr shows no key, so neither can a failing test's report.
    """

    index_keys: List[bytes] = field(repr=False)
    second: bytes = field(repr=False)

    @classmethod
    def random(cls, chooser: Random) -> "KeyTable":
        return cls([chooser.randbytes(8) for _ in range(32)], chooser.randbytes(8))

    def text(self) -> str:
        lines = [f"{index} {key.hex()}" for index, key in enumerate(self.index_keys)]
        return "\n".join(lines + [f"second {self.second.hex()}", ""])

    def write(self, path: str) -> None:
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as key_file:
            key_file.write(self.text())


def run_python(code: str, environment: Optional[Dict[str, Optional[str]]] = None, stdin: str = "") -> object:
    """Runs code in a new interpreter and returns what it printed, as JSON.

    environment changes this process's environment for the child; None
    removes a variable. The child's standard error is shown when it fails.
    """
    child_environment = dict(os.environ)
    for name, value in (environment or {}).items():
        if value is None:
            child_environment.pop(name, None)
        else:
            child_environment[name] = value
    completed = subprocess.run(
        [sys.executable, "-c", code],
        input=stdin,
        capture_output=True,
        text=True,
        env=child_environment,
        timeout=300,
    )
    assert completed.returncode == 0, completed.stderr
    return json.loads(completed.stdout)
