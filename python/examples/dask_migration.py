"""Moving records to another key index, or to plain text, on Dask's distributed scheduler.

Each record is a row: an id, the key index it was encrypted under, its real
length and its cipher text. The index travels with the record, in the column
beside the cipher text, and is all a worker needs: the keys are in the key
file on each worker, read there by the library, and never pass through the
scheduler, a task's arguments or a result. A record that was encrypted with
an index picked from the clock (`ri3zed zu-enc --index auto`,
get_index_key()) keeps that index in its row; re-encrypting with "auto"
picks one on the worker, per partition, and writes it in the rows it sealed.

Every worker must hold the same keys as the job expects: the key check value
of this machine's key file (ri3zed.key_check_value()), or the one given with
--key-check-value where this machine holds no keys. Ri3zedWorkerCheck checks
each worker as it joins, late ones included, and gives only those that agree
the resource the tasks need, so no other worker takes one; every task checks
again before it decrypts, and a file is written only from records decrypted
under the expected keys. With no worker that agrees, the job fails before
anything is written.

A partition goes through the column functions, zu_decrypt_many and
zu_encrypt_many: one library call per index it holds, not one per record.

The records are CSV files, one partition each (id,index,length,cipher with
the cipher text in hex); Parquet needs pyarrow, which not every system has.

Run on one machine's processes:

    RI3ZED_LIBRARY=/path/libRi3zed.so.1 RI3ZED_KEYS=/path/site.keys \\
        python3 dask_migration.py --workers 4 --index auto OUT_FOLDER IN.csv...

or on a cluster whose workers each have the library and a key file of mode
0600 (see python/README.md): --scheduler tcp://HOST:8786, with
--key-check-value HEX6 when this machine has no key file.
"""

from __future__ import annotations

import argparse
import csv
import logging
import os
import re
import stat
import sys
import tempfile
from typing import Dict, List, Optional, Sequence, Tuple, Union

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

    Looks at the file's mode and type only: the keys stay unread. The
    messages do not show the path (RI3ZED_KEYS's value), which could be a
    key put in the wrong place; `ri3zed keys check` on the worker says more.
    """
    try:
        status = os.stat(path)
    except OSError as error:
        raise PermissionError(
            f"the key file RI3ZED_KEYS names cannot be looked at: {error.strerror}"
        ) from None
    if not stat.S_ISREG(status.st_mode):
        raise PermissionError("the key file RI3ZED_KEYS names is not a regular file")
    if status.st_mode & 0o077:
        raise PermissionError(
            f"the key file RI3ZED_KEYS names has mode {stat.S_IMODE(status.st_mode):04o};"
            " make it 0600 (chmod 600)"
        )
    if not os.access(path, os.R_OK):
        raise PermissionError("the key file RI3ZED_KEYS names is not readable by this worker's user")


KEY_CHECK_VALUE = re.compile(r"[0-9a-f]{6}")


class WrongKeysError(RuntimeError):
    """This process's library holds other keys than the job expects, or none."""


class NoWorkerHoldsTheKeys(RuntimeError):
    """No worker of the cluster holds the keys the job expects: nothing was run or written."""


def keys_resource(key_check_value: str) -> str:
    """The worker resource that marks a worker holding the keys of key_check_value."""
    return f"ri3zed-keys-{key_check_value}"


def refusal(key_check_value: str) -> Optional[str]:
    """Why this process may not take the job's tasks; None when it holds the expected keys.

    The library loads and reads its keys, the key file RI3ZED_KEYS names is
    a regular file of mode 0600 this user may read, and the library's keys
    have the key check value key_check_value. The reasons are the binding's
    messages and check_key_file's, which never show a key.
    """
    try:
        found = ri3zed.key_check_value()
        keys = os.environ.get("RI3ZED_KEYS")
        if keys:
            check_key_file(keys)
    except (OSError, ri3zed.KeyMaterialError) as error:
        return str(error)
    if found != key_check_value:
        return f"its keys have key check value {found}, not the job's {key_check_value}: another key file"
    return None


def require_keys(key_check_value: str) -> None:
    """Raises WrongKeysError unless this process's library holds the keys of key_check_value.

    Run at the start of every task that decrypts, whatever the scheduler
    was told: the value is computed once per process, so this costs a
    comparison.
    """
    try:
        found = ri3zed.key_check_value()
    except ri3zed.KeyMaterialError as error:
        raise WrongKeysError(f"this worker holds no usable keys: {error}") from None
    if found != key_check_value:
        raise WrongKeysError(
            f"this worker's keys have key check value {found}, not the job's {key_check_value}:"
            " it may not decrypt the job's records"
        )


class Ri3zedWorkerCheck(WorkerPlugin):
    """Marks the workers that may run the migration, as each one joins.

    setup() runs on every worker of the cluster when the plugin is
    registered, and on every worker that joins later, before it can take a
    task. A worker for which refusal() finds nothing wrong gets the
    resource keys_resource(key_check_value), as many as it has threads; the
    job's tasks all need one, so the scheduler sends them to such workers
    only. Any other worker keeps running other work, logs why it takes none
    of these tasks, and keeps the reason in self.refused for the client.
    The plugin holds the expected key check value and no path or key.
    """

    def __init__(self, key_check_value: str) -> None:
        self.key_check_value = key_check_value
        self.name = f"ri3zed-check-{key_check_value}"
        self.refused: Optional[str] = "not checked yet"

    async def setup(self, worker) -> None:
        self.refused = refusal(self.key_check_value)
        if self.refused is None:
            await worker.set_resources(**{keys_resource(self.key_check_value): worker.state.nthreads})
        else:
            logging.getLogger(__name__).warning(
                "this worker takes no migration task of key check value %s: %s",
                self.key_check_value,
                self.refused,
            )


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
    """Writes a partition as CSV (bytes, the cipher or plain text, in hex); returns its rows.

    The file appears at path complete or not at all: it is written under a
    temporary name beside it (mode 0600) and renamed. The folder is made
    when missing.
    """
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    descriptor, partial = tempfile.mkstemp(dir=folder, prefix=f".{os.path.basename(path)}.")
    try:
        with open(descriptor, "w", newline="") as output:
            writer = csv.writer(output)
            writer.writerow(frame.columns)
            for row in frame.itertuples(index=False):
                writer.writerow([value.hex() if isinstance(value, bytes) else value for value in row])
        os.replace(partial, path)
    except BaseException:
        os.unlink(partial)
        raise
    return len(frame)


def reencrypt_partition(
    frame: pd.DataFrame, new_index: Union[int, str], key_check_value: str
) -> pd.DataFrame:
    """The records sealed again under new_index (0..31, or "auto": one from the clock, here).

    Raises WrongKeysError first unless this worker holds the keys of
    key_check_value. The plain text comes back with zu_encrypt's space
    padding, which seals to the same blocks as the unpadded text: the
    length column is kept.
    """
    require_keys(key_check_value)
    index = ri3zed.get_index_key() if new_index == "auto" else int(new_index)
    # One library call per old index, then one for the new.
    plain = ri3zed.zu_decrypt_many(frame["cipher"], frame["index"])
    sealed = ri3zed.zu_encrypt_many(plain, index)
    return frame.assign(index=np.full(len(frame), index, dtype="int64"), cipher=sealed)


def decrypt_partition(frame: pd.DataFrame, key_check_value: str) -> pd.DataFrame:
    """The records' plain text, cut to each record's length; WrongKeysError as reencrypt_partition."""
    require_keys(key_check_value)
    plain = ri3zed.zu_decrypt_many(frame["cipher"], frame["index"])
    cut = [text[:length] for text, length in zip(plain, frame["length"])]
    return pd.DataFrame({"id": frame["id"], "plain": pd.Series(cut, index=frame.index, dtype="object")})


def migration(
    paths: Sequence[str], out_folder: str, new_index: Union[int, str, None], key_check_value: str
) -> List[Delayed]:
    """The tasks that re-encrypt every file of paths into out_folder (same names).

    new_index is 0..31, "auto", or None for the plain text instead (id,plain
    in hex). Each file is one partition: a task reads it, re-encrypts it and
    writes it, so no record passes through this process. A file is written
    only from the result of the task that decrypted it, and that task first
    checks that its worker's keys have key_check_value. The tasks hold
    paths, indices and the key check value only.
    """
    records = dd.from_map(read_records, list(paths), meta=META)
    if new_index is None:
        sealed = records.map_partitions(decrypt_partition, key_check_value, meta=PLAIN_META)
    else:
        sealed = records.map_partitions(reencrypt_partition, new_index, key_check_value, meta=META)
    outputs = [os.path.join(out_folder, os.path.basename(path)) for path in paths]
    return [dask.delayed(write_records)(part, output) for part, output in zip(sealed.to_delayed(), outputs)]


def checked_workers(client: Client, key_check_value: str) -> Tuple[List[str], Dict[str, str]]:
    """Registers Ri3zedWorkerCheck for key_check_value; the workers that agree, and why the others do not.

    Workers that join later are checked as they join; they are not in
    either list.
    """
    check = Ri3zedWorkerCheck(key_check_value)
    client.register_worker_plugin(check)
    name = check.name
    verdicts = client.run(
        lambda dask_worker: getattr(
            dask_worker.plugins.get(name), "refused", "it was joining, not checked yet"
        )
    )
    qualified = sorted(address for address, refused in verdicts.items() if refused is None)
    refused = {address: reason for address, reason in verdicts.items() if reason is not None}
    return qualified, refused


def migrate(
    client: Client,
    paths: Sequence[str],
    out_folder: str,
    new_index: Union[int, str, None],
    key_check_value: Optional[str] = None,
) -> List[str]:
    """Runs migration() on the workers of client's cluster that hold the expected keys.

    The expected keys are those of key_check_value, by default this
    process's own (ri3zed.key_check_value(), KeyMaterialError without a key
    file). Each worker that takes no task is named on standard error, with
    the reason. Raises NoWorkerHoldsTheKeys, before any task is sent, when
    no worker holds them; WrongKeysError when a task found its worker's keys
    to differ all the same (a worker given the resource by hand), and that
    task wrote nothing. Returns the files written.
    """
    expected = ri3zed.key_check_value() if key_check_value is None else key_check_value
    qualified, refused = checked_workers(client, expected)
    for address, reason in sorted(refused.items()):
        print(f"worker {address} takes no task: {reason}", file=sys.stderr)
    if not qualified:
        raise NoWorkerHoldsTheKeys(
            f"no worker holds the keys of key check value {expected}"
            f" ({len(refused)} checked); nothing was written"
        )
    tasks = migration(paths, out_folder, new_index, expected)
    client.compute(tasks, sync=True, resources={keys_resource(expected): 1})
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
    parser.add_argument(
        "--key-check-value",
        metavar="HEX6",
        help="the key check value the workers' keys must have, as `ri3zed keys check` prints it;"
        " by default this machine's own, from its key file",
    )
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
    if options.key_check_value is not None:
        options.key_check_value = options.key_check_value.lower()
        if KEY_CHECK_VALUE.fullmatch(options.key_check_value) is None:
            parser.error("--key-check-value must be 6 hexadecimal digits, as `ri3zed keys check` prints them")
    return options


def main(arguments: Optional[Sequence[str]] = None) -> None:
    options = parse_arguments(arguments)
    program = os.path.basename(sys.argv[0]) or "dask_migration.py"
    expected = options.key_check_value
    if expected is None:
        try:
            expected = ri3zed.key_check_value()
        except (ri3zed.KeyMaterialError, OSError) as error:
            # OSError: no library here to read the keys with.
            sys.exit(
                f"{program}: the workers' keys are checked against this machine's, and it has none: {error}\n"
                f"{program}: give --key-check-value HEX6, the value `ri3zed keys check` prints where the"
                " keys are"
            )
    try:
        if options.scheduler:
            with Client(options.scheduler) as client:
                written = migrate(client, options.paths, options.out_folder, options.index, expected)
        else:
            with local_cluster(options.workers) as cluster, Client(cluster) as client:
                written = migrate(client, options.paths, options.out_folder, options.index, expected)
    except (NoWorkerHoldsTheKeys, WrongKeysError) as error:
        sys.exit(f"{program}: {error}")
    print(f"{len(written)} files written to {options.out_folder}")


if __name__ == "__main__":
    main()
