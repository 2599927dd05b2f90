"""Column functions against a loop of single calls, and large calls from many threads.

Prints one JSON line:
- loop_seconds, column_seconds, speedup for zu_encrypt_many (mixed indices
  0..31) and des_encrypt_many on 200,000 records of 1 to 40 bytes (best of
  a few runs each; the results are checked equal first);
  also the column's time without the C engine, and without numpy either;
- MiB/s of 64 MiB zu_encrypt calls from 1 and 8 threads, with the default
  result and with out=, and the ratio of 8 threads to 1.

Needs RI3ZED_LIBRARY (or an installed library). The key file is a temporary
one of random keys, named by RI3ZED_KEYS for this process and removed after.
The binding is the one installed for this Python, or else this checkout's
(python/src), whose columns then run without the C engine.
Usage: python3 python/bench/columns_bench.py [--records N] [--runs N]
"""

from __future__ import annotations

import argparse
import json
import os
import random
import sys
import tempfile
import threading
import time
from pathlib import Path
from types import ModuleType
from typing import Callable, Dict

LARGE = 64 << 20


def import_ri3zed() -> ModuleType:
    """The binding installed for this Python, else the checkout's own."""
    try:
        import ri3zed
    except ImportError:
        sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "src"))
        import ri3zed
    return ri3zed


def best(function: Callable[[], object], runs: int) -> float:
    fastest = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        function()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest


def write_key_file(folder: str) -> str:
    path = os.path.join(folder, "bench.keys")
    lines = [f"{index} {os.urandom(8).hex()}" for index in range(32)] + [f"second {os.urandom(8).hex()}", ""]
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(descriptor, "w") as key_file:
        key_file.write("\n".join(lines))
    return path


def columns(ri3zed, count: int, runs: int) -> Dict[str, Dict[str, object]]:
    from ri3zed import _columns

    chooser = random.Random(20261225)
    values = [os.urandom(chooser.randint(1, 40)) for _ in range(count)]
    indices = [chooser.randrange(32) for _ in values]
    key = os.urandom(8)
    cases = {
        "zu_encrypt_many": (
            lambda: [ri3zed.zu_encrypt(value, index) for value, index in zip(values, indices)],
            lambda: ri3zed.zu_encrypt_many(values, indices),
        ),
        "des_encrypt_many": (
            lambda: [ri3zed.des_encrypt(value, key) for value in values],
            lambda: ri3zed.des_encrypt_many(values, key),
        ),
    }
    figures = {}
    for name, (loop, column) in cases.items():
        if loop() != column():
            raise SystemExit(f"{name}: the column's results differ from the loop's")
        loop_seconds, column_seconds = best(loop, runs), best(column, runs)
        figures[name] = {
            "loop_seconds": round(loop_seconds, 4),
            "column_seconds": round(column_seconds, 4),
            "speedup": round(loop_seconds / column_seconds, 2),
            "engine": _columns._engine() is not None,
        }
        # The same without the C engine: numpy, then Python alone.
        without = (("ri3zed._column_engine", "without_engine"), ("numpy", "without_engine_or_numpy"))
        for module, figure in without:
            _columns.optional_modules[module] = None
            figures[name][f"{figure}_seconds"] = round(best(column, runs), 4)
        _columns.optional_modules.clear()
    return figures


def threads(ri3zed, runs: int) -> Dict[str, Dict[str, float]]:
    data = os.urandom(LARGE)

    def throughput(count: int, into_out: bool) -> float:
        outputs = [bytearray(LARGE) for _ in range(count)] if into_out else []
        start = threading.Barrier(count + 1)

        def work(number: int) -> None:
            start.wait()
            for _ in range(runs):
                if into_out:
                    ri3zed.zu_encrypt(data, 3, out=outputs[number])
                else:
                    ri3zed.zu_encrypt(data, 3)

        workers = [threading.Thread(target=work, args=(number,)) for number in range(count)]
        for worker in workers:
            worker.start()
        began = time.perf_counter()
        start.wait()
        for worker in workers:
            worker.join()
        return count * runs * LARGE / (1 << 20) / (time.perf_counter() - began)

    figures = {}
    for name, into_out in (("default", False), ("out", True)):
        throughput(1, into_out)  # the pages and the key file, once
        one, eight = throughput(1, into_out), throughput(8, into_out)
        figures[name] = {
            "one_thread_mib_s": round(one),
            "eight_threads_mib_s": round(eight),
            "ratio": round(eight / one, 2),
        }
    return figures


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=200_000)
    parser.add_argument("--runs", type=int, default=3)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ri3zed-bench-") as folder:
        os.environ["RI3ZED_KEYS"] = write_key_file(folder)
        ri3zed = import_ri3zed()

        report = {
            "records": arguments.records,
            "columns": columns(ri3zed, arguments.records, arguments.runs),
            "zu_encrypt_64_mib_threads": threads(ri3zed, arguments.runs),
        }
    print(json.dumps(report))


if __name__ == "__main__":
    main()
