"""How the Dask migration example scales from one worker process to several.

The job: 16 partitions of 250,000 records of 16 bytes, each decrypted under
its old index and sealed again under a new one by the example's
reencrypt_partition, on a LocalCluster of 1 and one of 4 worker processes
(one thread each). Each partition is made on its worker, so the time is the
migration's and the scheduler's, not that of moving records to the workers.
Prints one JSON line: the best of --repeats runs on each cluster (the two
are up together and take turns), the speed-up, and for comparison one run
of the same job in this process without Dask.

RI3ZED_LIBRARY names the library (else the system's); RI3ZED_KEYS the key
file, or else a throwaway one of random keys is made for the run.

    RI3ZED_LIBRARY=build/default/src/libRi3zed.so.1 \
        build/default/python-venv/bin/python python/bench/dask_bench.py

(that environment, made by scripts/test-python, has the package with its
compiled column engine; with PYTHONPATH=python/src the columns run in Python).
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import sys
import tempfile
import time
import uuid
from typing import List

import numpy as np
import pandas as pd
import ri3zed

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples")
sys.path.insert(0, EXAMPLES)
import dask.dataframe as dd  # noqa: E402
from columns_bench import write_key_file  # noqa: E402
import dask_migration  # noqa: E402
from distributed import Client  # noqa: E402

RECORD_BYTES = 16


def made_partition(number: int, records: int) -> pd.DataFrame:
    """records rows of random cipher text under random indices, made from number."""
    generator = np.random.default_rng(number)
    blob = generator.bytes(records * RECORD_BYTES)
    return pd.DataFrame(
        {
            "id": np.arange(number * records, (number + 1) * records, dtype="int64"),
            "index": generator.integers(0, 32, records, dtype="int64"),
            "length": np.full(records, RECORD_BYTES, dtype="int64"),
            "cipher": pd.Series(
                [blob[start : start + RECORD_BYTES] for start in range(0, len(blob), RECORD_BYTES)],
                dtype="object",
            ),
        }
    )


def run(client: Client, partitions: int, records: int) -> float:
    # A graph of its own each run: a run with the keys of one whose results
    # the scheduler has not yet let go would take those instead.
    frames = dd.from_map(
        made_partition, range(partitions), records=records, meta=dask_migration.META, token=uuid.uuid4().hex
    )
    expected = ri3zed.key_check_value()
    counted = frames.map_partitions(
        dask_migration.reencrypt_partition, 17, expected, meta=dask_migration.META
    )
    start = time.perf_counter()
    total = client.compute(counted.map_partitions(len), sync=True).sum()
    seconds = time.perf_counter() - start
    assert total == partitions * records
    return seconds


def best_times(sizes: List[int], partitions: int, records: int, repeats: int) -> List[float]:
    """The best of repeats runs on a cluster of each size of sizes.

    The clusters are up together and take turns, run after run, so that
    other load on the machine weighs on each size alike.
    """
    with contextlib.ExitStack() as stack:
        clients = []
        for workers in sizes:
            cluster = stack.enter_context(dask_migration.local_cluster(workers))
            client = stack.enter_context(Client(cluster))
            client.upload_file(os.path.join(EXAMPLES, "dask_migration.py"))
            dask_migration.checked_workers(client, ri3zed.key_check_value())  # loads library and keys
            run(client, workers, 1000)  # every worker warm
            clients.append(client)
        times = [[run(client, partitions, records) for client in clients] for _ in range(repeats)]
    return [min(column) for column in zip(*times)]


def serial_time(partitions: int, records: int) -> float:
    """The same job in this process, without Dask: what the workers are up against."""
    expected = ri3zed.key_check_value()
    start = time.perf_counter()
    total = 0
    for number in range(partitions):
        total += len(dask_migration.reencrypt_partition(made_partition(number, records), 17, expected))
    seconds = time.perf_counter() - start
    assert total == partitions * records
    return seconds


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--partitions", type=int, default=16)
    parser.add_argument("--records", type=int, default=250_000, help="records a partition")
    parser.add_argument("--workers", type=int, default=4, help="the larger cluster's worker processes")
    parser.add_argument("--repeats", type=int, default=5)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="ri3zed-bench-") as folder:
        if not os.environ.get("RI3ZED_KEYS"):
            os.environ["RI3ZED_KEYS"] = write_key_file(folder)
        serial = serial_time(options.partitions, options.records)
        one, many = best_times([1, options.workers], options.partitions, options.records, options.repeats)
    print(
        json.dumps(
            {
                "bench": "python_dask_migration",
                "partitions": options.partitions,
                "records_per_partition": options.records,
                "record_bytes": RECORD_BYTES,
                "seconds_serial_in_process": round(serial, 3),
                "seconds_1_worker": round(one, 3),
                f"seconds_{options.workers}_workers": round(many, 3),
                "speedup": round(one / many, 2),
                "records_per_second_1_worker": round(options.partitions * options.records / one),
            }
        )
    )


if __name__ == "__main__":
    main()
