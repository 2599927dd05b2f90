"""The Dask migration example on worker processes gives the serial results and cryptography's."""

from __future__ import annotations

import os
import random
import sys

import pytest
import reference
from reference import ZU_PAD, padded

pytest.importorskip("pandas", reason="the Dask example needs pandas (Debian: python3-pandas)")
pytest.importorskip("dask.dataframe", reason="the Dask example needs dask (Debian: python3-dask)")
pytest.importorskip("distributed", reason="the Dask example needs distributed (Debian: python3-distributed)")

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples")
sys.path.insert(0, EXAMPLES)
import cloudpickle  # noqa: E402
import dask.dataframe as dd  # noqa: E402
import dask_migration  # noqa: E402
import pandas as pd  # noqa: E402
from dask.base import collections_to_dsk  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

# Debian 12's distributed starts its event loop the way tornado 6.2 deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

FILES = 4
RECORDS = 60


@pytest.fixture(scope="module")
def records(key_table, tmp_path_factory):
    """FILES record files under random old indices, and each record's plain text by id."""
    folder = tmp_path_factory.mktemp("records")
    chooser = random.Random(20261225)
    plain_by_id, paths = {}, []
    for number in range(FILES):
        rows = []
        for record in range(RECORDS):
            identity = number * RECORDS + record
            plain = os.urandom(chooser.randrange(0, 41))
            index = chooser.randrange(32)
            cipher = reference.two_key_triple_des(key_table.index_keys[index], key_table.second, plain, True)
            rows.append({"id": identity, "index": index, "length": len(plain), "cipher": cipher})
            plain_by_id[identity] = plain
        path = str(folder / f"part-{number}.csv")
        dask_migration.write_records(pd.DataFrame(rows, columns=dask_migration.COLUMNS), path)
        paths.append(path)
    return paths, plain_by_id


@pytest.fixture(scope="module")
def client():
    """Two worker processes (not threads), started as the example starts them."""
    with dask_migration.local_cluster(2) as cluster, Client(cluster) as connected:
        # The workers import the example module for its functions.
        connected.upload_file(os.path.join(EXAMPLES, "dask_migration.py"))
        yield connected


def test_the_workers_are_other_processes_with_the_paths_to_library_and_keys(client):
    seen = client.run(lambda: (os.getpid(), os.environ.get("RI3ZED_LIBRARY"), os.environ.get("RI3ZED_KEYS")))
    assert len(seen) == 2
    assert all(pid != os.getpid() for pid, _, _ in seen.values())
    assert len({pid for pid, _, _ in seen.values()}) == 2
    expected = (os.environ["RI3ZED_LIBRARY"], os.environ["RI3ZED_KEYS"])
    assert all((library, keys) == expected for _, library, keys in seen.values())


def test_worker_processes_inherit_the_environment_without_being_given_it():
    # What the example's env= makes sure of, a nanny does by itself.
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        with Client(cluster) as alone:
            seen = alone.run(lambda: (os.environ.get("RI3ZED_LIBRARY"), os.environ.get("RI3ZED_KEYS")))
    assert list(seen.values()) == [(os.environ["RI3ZED_LIBRARY"], os.environ["RI3ZED_KEYS"])]


@pytest.mark.parametrize("new_index", [9, "auto"])
def test_migration_matches_the_serial_run_and_cryptography(client, records, key_table, tmp_path, new_index):
    paths, plain_by_id = records
    written = dask_migration.migrate(client, paths, str(tmp_path), new_index)
    migrated = [dask_migration.read_records(path) for path in written]
    for path, got in zip(paths, migrated):
        # "auto" took one index a partition, on the worker, from its clock.
        [index] = set(got["index"]) if new_index == "auto" else [new_index]
        alone = dask_migration.reencrypt_partition(dask_migration.read_records(path), index)
        pd.testing.assert_frame_equal(got, alone)
    for frame in migrated:
        for identity, index, length, cipher in frame[["id", "index", "length", "cipher"]].itertuples(
            index=False
        ):
            plain = plain_by_id[identity]
            assert 0 <= index <= 31 and length == len(plain)
            expected = reference.two_key_triple_des(
                key_table.index_keys[index], key_table.second, plain, True
            )
            assert cipher == expected
    assert sum(len(frame) for frame in migrated) == FILES * RECORDS


def test_decryption_to_plain_text_matches_cryptography(client, records):
    paths, plain_by_id = records
    frames = dd.from_map(dask_migration.read_records, paths, meta=dask_migration.META)
    plain = frames.map_partitions(dask_migration.decrypt_partition, meta=dask_migration.PLAIN_META)
    result = client.compute(plain, sync=True)
    assert dict(zip(result["id"], result["plain"])) == plain_by_id


def test_migration_to_plain_text_files(client, records, tmp_path):
    paths, plain_by_id = records
    found = {}
    for path in dask_migration.migrate(client, paths, str(tmp_path), None):
        frame = pd.read_csv(path, dtype={"id": "int64", "plain": "object"}, keep_default_na=False)
        found.update((identity, bytes.fromhex(text)) for identity, text in zip(frame["id"], frame["plain"]))
    assert found == plain_by_id


def test_re_encrypted_plain_text_keeps_its_padding_right(key_table):
    # Decrypting gives the space-padded text; sealing that again must give
    # the blocks of the unpadded text under the new index.
    plain = b"thirteen byte"
    cipher = reference.two_key_triple_des(key_table.index_keys[3], key_table.second, plain, True)
    frame = pd.DataFrame({"id": [1], "index": [3], "length": [13], "cipher": [cipher]})
    again = dask_migration.reencrypt_partition(frame, 30)
    expected = reference.two_key_triple_des(
        key_table.index_keys[30], key_table.second, padded(plain, ZU_PAD), True
    )
    assert again["cipher"].iloc[0] == expected and again["index"].iloc[0] == 30


@pytest.mark.parametrize("new_index", [9, "auto"])
def test_no_key_reaches_the_task_graph(records, key_table, tmp_path, new_index):
    paths, _ = records
    tasks = dask_migration.migration(paths, str(tmp_path), new_index)
    graph = cloudpickle.dumps(dict(collections_to_dsk(tasks))) + cloudpickle.dumps(
        dask_migration.Ri3zedWorkerCheck()
    )
    # Counted, not asserted one by one: a failing assertion would show the key.
    leaked = [
        key in graph or key.hex().encode() in graph for key in [*key_table.index_keys, key_table.second]
    ]
    assert sum(leaked) == 0


KEY_FILE_FAULTS = [
    pytest.param(0o644, "mode 0644", id="readable-by-others"),
    pytest.param(0o640, "mode 0640", id="readable-by-group"),
    pytest.param(0o660, "mode 0660", id="writable-by-group"),
    pytest.param(None, "not a regular file", id="a-folder"),
]


@pytest.mark.parametrize("mode, message", KEY_FILE_FAULTS)
def test_the_worker_check_refuses_a_key_file_others_may_read(key_table, tmp_path, mode, message):
    path = tmp_path / "site.keys"
    if mode is None:
        path.mkdir()
    else:
        key_table.write(str(path))
        os.chmod(path, mode)
    with pytest.raises(PermissionError, match=message) as raised:
        dask_migration.check_key_file(str(path))
    shows_a_key = any(key.hex() in str(raised.value) for key in [*key_table.index_keys, key_table.second])
    assert not shows_a_key


def test_the_worker_check_accepts_mode_0600(key_table, tmp_path):
    path = str(tmp_path / "site.keys")
    key_table.write(path)
    dask_migration.check_key_file(path)


def test_a_worker_check_failure_stops_the_registration(client, tmp_path, key_table):
    # A worker whose key file is readable by others: the plugin's error
    # reaches the client, and no task runs with that file.
    path = str(tmp_path / "shared.keys")
    key_table.write(path)
    os.chmod(path, 0o644)

    def point_at_shared_file():
        os.environ["RI3ZED_KEYS"] = path

    original = os.environ["RI3ZED_KEYS"]
    client.run(point_at_shared_file)
    try:
        with pytest.raises(PermissionError, match="mode 0644"):
            client.register_worker_plugin(dask_migration.Ri3zedWorkerCheck(), name="ri3zed-check-shared")
    finally:
        client.run(lambda: os.environ.__setitem__("RI3ZED_KEYS", original))


@pytest.mark.parametrize(
    "given, index",
    [("0", 0), ("7", 7), ("10", 10), ("31", 31), ("auto", "auto")],
)
def test_index_is_taken_as_the_command_takes_it(given, index):
    options = dask_migration.parse_arguments(["--index", given, "out", "in.csv"])
    assert options.index == index and type(options.index) is type(index)


@pytest.mark.parametrize(
    "given",
    [
        pytest.param("07", id="leading-zero"),
        pytest.param("00", id="double-zero"),
        pytest.param(" 5", id="leading-space"),
        pytest.param("5 ", id="trailing-space"),
        pytest.param("5\n", id="line-end"),
        pytest.param("+5", id="sign"),
        pytest.param("-1", id="negative"),
        pytest.param("32", id="past-the-table"),
        pytest.param("abc", id="not-a-number"),
        pytest.param("", id="empty"),
        pytest.param("\u0663", id="arabic-indic-three"),
        pytest.param("0x1f", id="hexadecimal"),
        pytest.param("Auto", id="capital-auto"),
        pytest.param("0123456789abcdef", id="a-key"),
    ],
)
def test_any_other_index_is_a_usage_error(capsys, given):
    with pytest.raises(SystemExit) as exited:
        dask_migration.main(["--index", given, "out", "in.csv"])
    assert exited.value.code == 2
    message = capsys.readouterr().err
    assert "error: --index must be a number from 0 to 31 (no leading zero) or auto" in message
    assert "Traceback" not in message and "0123456789abcdef" not in message
