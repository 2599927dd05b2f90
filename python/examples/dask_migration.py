"""Moving records to another key index, or to plain text, on Dask's distributed scheduler.

Each record is a row: an id, the key index it was encrypted under, its real
length and its cipher text. The index travels with the record, in the column
beside the cipher text, and is all a worker needs: the keys are in the key
file on each worker, read there by the library, and never pass through the
scheduler, a task's arguments or a result. A record that was encrypted with
an index picked from the clock (`ri3zed zu-enc --index auto`,
get_index_key()) keeps that index in its row; re-encrypting with "auto"
picks one on the worker, per partition, and writes it in the rows it sealed.

A partition goes through the column functions, zu_decrypt_many and
zu_encrypt_many: one library call per index it holds, not one per record.

The records are CSV files, one partition each (id,index,length,cipher with
the cipher text in hex); Parquet needs pyarrow, which not every system has.

Run on one machine's processes:

    RI3ZED_LIBRARY=/path/libRi3zed.so.1 RI3ZED_KEYS=/path/site.keys \\
        python3 dask_migration.py --workers 4 --index auto OUT_FOLDER IN.csv...

or on a cluster whose workers each have the library and a key file of mode
0600 (see python/README.md): --scheduler tcp://HOST:8786.
"""

from __future__ import annotations

import argparse
import csv
import os
import re
import stat
from typing import List, Optional, Sequence, Union

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd
import ri3zed
from dask.delayed import Delayed
from distributed import Client, LocalCluster, WorkerPlugin

COLUMNS = ["id", "index", "length", "cipher"]
META = pd.DataFrame(
    {
        "id": pd.Series(dtype="int64"),
        "index": pd.Series(dtype="int64"),
        "length": pd.Series(dtype="int64"),
        "cipher": pd.Series(dtype="object"),
    }
)
PLAIN_META = pd.DataFrame({"id": pd.Series(dtype="int64"), "plain": pd.Series(dtype="object")})


def check_key_file(path: str) -> None:
    """Raises PermissionError unless path is a regular file only its owner may read, readable here.

    Looks at the file's mode and type only: the keys stay unread.
    """
    status = os.stat(path)
    if not stat.S_ISREG(status.st_mode):
        raise PermissionError(f"the key file {path} is not a regular file")
    if status.st_mode & 0o077:
        raise PermissionError(
            f"the key file {path} has mode {stat.S_IMODE(status.st_mode):04o}; make it 0600 (chmod 600)"
        )
    if not os.access(path, os.R_OK):
        raise PermissionError(f"the key file {path} is not readable by this worker's user")


class Ri3zedWorkerCheck(WorkerPlugin):
    """Checks, as each worker starts, that it can run the migration.

    On the worker: the library loads, the key file RI3ZED_KEYS names is a
    regular file of mode 0600 that the worker may read, and one triple-DES
    call on 8 zero bytes succeeds (the library reads its keys there). The
    plugin holds no paths or keys of its own, so nothing secret is pickled
    to the scheduler; client.register_worker_plugin() raises the first
    worker's error.
    """

    name = "ri3zed-check"

    def setup(self, worker) -> None:
        ri3zed.load()
        keys = os.environ.get("RI3ZED_KEYS")
        if keys:
            check_key_file(keys)
        ri3zed.zu_encrypt(bytes(8), 0)  # KeyMaterialError here, not in the first task


def read_records(path: str) -> pd.DataFrame:
    """One CSV file of records as a partition; the cipher text as bytes."""
    frame = pd.read_csv(
        path,
        dtype={"id": "int64", "index": "int64", "length": "int64", "cipher": "object"},
        keep_default_na=False,
    )
    frame["cipher"] = [bytes.fromhex(text) for text in frame["cipher"]]
    return frame[COLUMNS]


def write_records(frame: pd.DataFrame, path: str) -> int:
    """Writes a partition as CSV (bytes, the cipher or plain text, in hex); returns its rows."""
    with open(path, "w", newline="") as output:
        writer = csv.writer(output)
        writer.writerow(frame.columns)
        for row in frame.itertuples(index=False):
            writer.writerow([value.hex() if isinstance(value, bytes) else value for value in row])
    return len(frame)


def reencrypt_partition(frame: pd.DataFrame, new_index: Union[int, str]) -> pd.DataFrame:
    """The records sealed again under new_index (0..31, or "auto": one from the clock, here).

    The plain text comes back with zu_encrypt's space padding, which seals
    to the same blocks as the unpadded text: the length column is kept.
    """
    index = ri3zed.get_index_key() if new_index == "auto" else int(new_index)
    # One library call per old index, then one for the new.
    plain = ri3zed.zu_decrypt_many(frame["cipher"], frame["index"])
    sealed = ri3zed.zu_encrypt_many(plain, index)
    return frame.assign(index=np.full(len(frame), index, dtype="int64"), cipher=sealed)


def decrypt_partition(frame: pd.DataFrame) -> pd.DataFrame:
    """The records' plain text, cut to each record's length."""
    plain = ri3zed.zu_decrypt_many(frame["cipher"], frame["index"])
    cut = [text[:length] for text, length in zip(plain, frame["length"])]
    return pd.DataFrame({"id": frame["id"], "plain": pd.Series(cut, index=frame.index, dtype="object")})


def migration(paths: Sequence[str], out_folder: str, new_index: Union[int, str, None]) -> List[Delayed]:
    """The tasks that re-encrypt every file of paths into out_folder (same names).

    new_index is 0..31, "auto", or None for the plain text instead (id,plain
    in hex). Each file is one partition: a task reads it, re-encrypts it and
    writes it, so no record passes through this process. The tasks hold
    paths and indices only.
    """
    records = dd.from_map(read_records, list(paths), meta=META)
    if new_index is None:
        sealed = records.map_partitions(decrypt_partition, meta=PLAIN_META)
    else:
        sealed = records.map_partitions(reencrypt_partition, new_index, meta=META)
    outputs = [os.path.join(out_folder, os.path.basename(path)) for path in paths]
    return [dask.delayed(write_records)(part, output) for part, output in zip(sealed.to_delayed(), outputs)]


def migrate(
    client: Client, paths: Sequence[str], out_folder: str, new_index: Union[int, str, None]
) -> List[str]:
    """Runs migration() on client's cluster, its workers checked first; returns the files written."""
    client.register_worker_plugin(Ri3zedWorkerCheck())
    client.compute(migration(paths, out_folder, new_index), sync=True)
    return [os.path.join(out_folder, os.path.basename(path)) for path in paths]


def local_cluster(workers: int) -> LocalCluster:
    """A cluster of worker processes on this machine, one thread each.

    Each worker process gets RI3ZED_LIBRARY and RI3ZED_KEYS as this process
    has them (the paths, not the keys). The dashboard takes any free port,
    so that two clusters can be up at once.
    """
    environment = {name: os.environ[name] for name in ("RI3ZED_LIBRARY", "RI3ZED_KEYS") if name in os.environ}
    return LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, env=environment, dashboard_address=":0"
    )


INDEX_USAGE = "--index must be a number from 0 to 31 (no leading zero) or auto"


def key_index(text: str) -> Optional[int]:
    """text as a key index, written as the key file and the ri3zed command write one; None otherwise.

    Decimal, no sign, no leading zero, nothing around it: "7", never "07"
    (which some tools read as octal), " 7" or "+7", so each index has one
    spelling.
    """
    if re.fullmatch(r"0|[1-9][0-9]?", text) is None or int(text) >= 32:
        return None
    return int(text)


def parse_arguments(arguments: Optional[Sequence[str]] = None) -> argparse.Namespace:
    """The command line; argparse's usage error (exit 2) for one it does not take.

    options.index is the new index (an int), "auto", or None with --plain.
    """
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--index", default="auto", help="the new index, 0 to 31, or auto (default)")
    parser.add_argument("--plain", action="store_true", help="write the plain text (in hex) instead")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, help="local worker processes")
    parser.add_argument("--scheduler", help="the address of a running cluster's scheduler, instead")
    parser.add_argument("out_folder")
    parser.add_argument("paths", nargs="+")
    options = parser.parse_args(arguments)
    if options.index != "auto":
        # The value is not shown: it may be a key typed into the wrong place.
        options.index = key_index(options.index)
        if options.index is None:
            parser.error(INDEX_USAGE)
    if options.plain:
        options.index = None
    return options


def main(arguments: Optional[Sequence[str]] = None) -> None:
    options = parse_arguments(arguments)
    new_index = options.index
    os.makedirs(options.out_folder, exist_ok=True)
    if options.scheduler:
        with Client(options.scheduler) as client:
            written = migrate(client, options.paths, options.out_folder, new_index)
    else:
        with local_cluster(options.workers) as cluster, Client(cluster) as client:
            written = migrate(client, options.paths, options.out_folder, new_index)
    print(f"{len(written)} files written to {options.out_folder}")


if __name__ == "__main__":
    main()
