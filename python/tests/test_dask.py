"""The Dask migration example on worker processes gives the serial results and cryptography's."""

from __future__ import annotations

import os
import re
import subprocess
import sys
import threading
import time

import pytest
import reference
from reference import ZU_PAD, padded
from support import KeyTable, seeded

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
from distributed import Client, LocalCluster, get_task_stream  # noqa: E402
from distributed.core import Status  # noqa: E402

# Debian 12's distributed starts its event loop the way tornado 6.2 deprecates.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

FILES = 4
RECORDS = 60


@pytest.fixture(scope="module")
def expected(key_table):
    """The key check value of the session key file, which the client and the workers read."""
    return reference.key_check_value(key_table.index_keys, key_table.second)


@pytest.fixture(scope="module")
def records(key_table, tmp_path_factory):
    """FILES record files under random old indices, and each record's plain text by id."""
    folder = tmp_path_factory.mktemp("records")
    chooser = seeded("records")
    plain_by_id, paths = {}, []
    for number in range(FILES):
        rows = []
        for record in range(RECORDS):
            identity = number * RECORDS + record
            plain = chooser.randbytes(chooser.randrange(0, 41))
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
def test_migration_matches_the_serial_run_and_cryptography(
    expected, client, records, key_table, tmp_path, new_index
):
    paths, plain_by_id = records
    written = dask_migration.migrate(client, paths, str(tmp_path), new_index)
    migrated = [dask_migration.read_records(path) for path in written]
    for path, got in zip(paths, migrated):
        # "auto" took one index a partition, on the worker, from its clock.
        [index] = set(got["index"]) if new_index == "auto" else [new_index]
        alone = dask_migration.reencrypt_partition(dask_migration.read_records(path), index, expected)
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


def test_decryption_to_plain_text_matches_cryptography(expected, client, records):
    paths, plain_by_id = records
    frames = dd.from_map(dask_migration.read_records, paths, meta=dask_migration.META)
    plain = frames.map_partitions(dask_migration.decrypt_partition, expected, meta=dask_migration.PLAIN_META)
    result = client.compute(plain, sync=True)
    assert dict(zip(result["id"], result["plain"])) == plain_by_id


def test_migration_to_plain_text_files(client, records, tmp_path):
    paths, plain_by_id = records
    found = {}
    for path in dask_migration.migrate(client, paths, str(tmp_path), None):
        frame = pd.read_csv(path, dtype={"id": "int64", "plain": "object"}, keep_default_na=False)
        found.update((identity, bytes.fromhex(text)) for identity, text in zip(frame["id"], frame["plain"]))
    assert found == plain_by_id


def test_re_encrypted_plain_text_keeps_its_padding_right(expected, key_table):
    # Decrypting gives the space-padded text; sealing that again must give
    # the blocks of the unpadded text under the new index.
    plain = b"thirteen byte"
    cipher = reference.two_key_triple_des(key_table.index_keys[3], key_table.second, plain, True)
    frame = pd.DataFrame({"id": [1], "index": [3], "length": [13], "cipher": [cipher]})
    again = dask_migration.reencrypt_partition(frame, 30, expected)
    expected = reference.two_key_triple_des(
        key_table.index_keys[30], key_table.second, padded(plain, ZU_PAD), True
    )
    assert again["cipher"].iloc[0] == expected and again["index"].iloc[0] == 30


@pytest.mark.parametrize("new_index", [9, "auto"])
def test_no_key_reaches_the_task_graph(expected, records, key_table, tmp_path, new_index):
    paths, _ = records
    tasks = dask_migration.migration(paths, str(tmp_path), new_index, expected)
    graph = cloudpickle.dumps(dict(collections_to_dsk(tasks))) + cloudpickle.dumps(
        dask_migration.Ri3zedWorkerCheck(expected)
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


# Workers of their own, each a `dask worker` process with its own key file,
# on a scheduler of their own.


def _other_keys(tmp_path, key_table):
    path = str(tmp_path / "other.keys")
    KeyTable.random(seeded("other keys")).write(path)
    return path


def _no_key_file(tmp_path, key_table):
    return str(tmp_path / "absent.keys")


def _readable_by_others(tmp_path, key_table):
    path = str(tmp_path / "shared.keys")
    key_table.write(path)
    os.chmod(path, 0o644)
    return path


WRONG_WORKERS = [
    pytest.param(_other_keys, "key check value", id="other-keys"),
    pytest.param(_no_key_file, "key material is unavailable", id="no-key-file"),
    pytest.param(_readable_by_others, "mode 0644", id="key-file-readable-by-others"),
]


class Workers:
    """`dask worker` processes, one thread each, started with a key file each."""

    def __init__(self, client, folder):
        self.client, self.folder, self.processes = client, folder, []

    def start(self, name, keys, *options):
        address = self.client.scheduler.address
        environment = dict(os.environ, RI3ZED_KEYS=keys, PYTHONPATH=EXAMPLES)
        with open(self.folder / f"{name}.log", "w") as log:
            self.processes.append(
                subprocess.Popen(
                    [sys.executable, "-m", "distributed.cli.dask_worker", address, "--name", name]
                    # Without a memory limit, nothing resumes a worker paused here.
                    + ["--nthreads", "1", "--no-nanny", "--no-dashboard", "--memory-limit", "0", *options],
                    env=environment,
                    stdout=log,
                    stderr=subprocess.STDOUT,
                )
            )
        return self.wait_for(lambda names: name in names, f"worker {name} to join")[name]

    def wait_for(self, condition, what, timeout=120):
        """Polls until condition(the workers' addresses by name) holds; returns them."""
        deadline = time.monotonic() + timeout
        while True:
            workers = self.client.scheduler_info()["workers"]
            names = {worker["name"]: address for address, worker in workers.items()}
            if condition(names):
                return names
            assert time.monotonic() < deadline, f"waited in vain for {what}"
            time.sleep(0.05)

    def set_status(self, address, status):
        """Pauses (Status.paused) or resumes (Status.running) a worker, once the scheduler knows."""
        self.client.run(lambda dask_worker: setattr(dask_worker, "status", status), workers=[address])
        status_of = lambda: self.client.run_on_scheduler(  # noqa: E731
            lambda dask_scheduler: dask_scheduler.workers[address].status
        )
        self.wait_for(lambda names: status_of() == status, f"the worker to be {status.name}")

    def stop(self):
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            process.wait(timeout=60)


@pytest.fixture
def workers(tmp_path):
    with LocalCluster(n_workers=0, processes=True, dashboard_address=":0") as cluster, Client(
        cluster
    ) as client:
        started = Workers(client, tmp_path)
        try:
            yield started
        finally:
            started.stop()


def _names_of(client, task_stream):
    """The names of the workers that ran the tasks of task_stream."""
    known = {address: worker["name"] for address, worker in client.scheduler_info()["workers"].items()}
    return {known.get(task["worker"], task["worker"]) for task in task_stream.data}


def _assert_sealed_right(written, plain_by_id, key_table, new_index):
    """Every record of every file written is the record's plain text under new_index, per cryptography."""
    for path in written:
        for identity, index, length, cipher in dask_migration.read_records(path).itertuples(index=False):
            plain = plain_by_id[identity]
            assert index == new_index and length == len(plain)
            expected = reference.two_key_triple_des(
                key_table.index_keys[new_index], key_table.second, plain, True
            )
            assert cipher == expected, f"record {identity} was sealed under other keys"


@pytest.mark.parametrize("wrong, reason", WRONG_WORKERS)
def test_a_worker_without_the_keys_takes_no_task(
    workers, records, key_table, tmp_path, capsys, wrong, reason
):
    paths, plain_by_id = records
    # Two of each: the scheduler would give the wrong ones half the tasks.
    workers.start("good-1", os.environ["RI3ZED_KEYS"])
    workers.start("good-2", os.environ["RI3ZED_KEYS"])
    keys = wrong(tmp_path, key_table)
    wrong_addresses = [workers.start(f"wrong-{n}", keys) for n in (1, 2)]
    out = str(tmp_path / "out")
    with get_task_stream(workers.client) as stream:
        written = dask_migration.migrate(workers.client, paths, out, 9)
    assert _names_of(workers.client, stream) <= {"good-1", "good-2"}
    _assert_sealed_right(written, plain_by_id, key_table, 9)
    assert sorted(os.listdir(out)) == sorted(map(os.path.basename, paths))
    told = capsys.readouterr().err
    for address in wrong_addresses:
        assert f"worker {address} takes no task: " in told
    assert reason in told and not re.search("[0-9a-f]{8}", told)


@pytest.mark.parametrize("wrong, reason", WRONG_WORKERS[:2])
def test_a_worker_that_joins_during_the_job_without_the_keys_takes_no_task(
    workers, records, key_table, expected, tmp_path, wrong, reason
):
    paths, plain_by_id = records
    client = workers.client
    good = workers.start("good", os.environ["RI3ZED_KEYS"])
    # The good worker pauses, so that the job's tasks wait for a worker
    # while the late one joins.
    workers.set_status(good, Status.paused)
    out = str(tmp_path / "out")
    outcome = {}

    def job():
        try:
            outcome["written"] = dask_migration.migrate(client, paths, out, 9)
        except BaseException as error:
            outcome["error"] = error

    with get_task_stream(client) as stream:
        running = threading.Thread(target=job)
        running.start()
        waiting = lambda: client.run_on_scheduler(
            lambda dask_scheduler: len(dask_scheduler.tasks)
        )  # noqa: E731
        workers.wait_for(lambda names: waiting() > 0, "the job's tasks")
        late = workers.start("late", wrong(tmp_path, key_table))
        check = f"ri3zed-check-{expected}"
        verdict = lambda: client.run(  # noqa: E731
            lambda dask_worker: getattr(dask_worker.plugins.get(check), "refused", "not checked yet"),
            workers=[late],
        )[late]
        workers.wait_for(lambda names: verdict() != "not checked yet", "the late worker's check")
        assert reason in verdict()
        taken = client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.workers[late].processing))
        workers.set_status(good, Status.running)
        running.join(timeout=300)
    assert "error" not in outcome, outcome.get("error")
    assert taken == 0
    assert _names_of(client, stream) == {"good"}
    _assert_sealed_right(outcome["written"], plain_by_id, key_table, 9)


def _run_example(arguments, keys, **environment):
    """The example run as a program, as a client whose RI3ZED_KEYS is keys."""
    return subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, "dask_migration.py"), *arguments],
        env=dict(os.environ, RI3ZED_KEYS=keys, **environment),
        capture_output=True,
        text=True,
        timeout=300,
    )


def test_without_a_worker_that_holds_the_keys_nothing_is_written(
    workers, records, key_table, tmp_path, expected
):
    paths, _ = records
    wrong = [workers.start("other-keys", _other_keys(tmp_path, key_table))]
    wrong.append(workers.start("no-key-file", _no_key_file(tmp_path, key_table)))
    out = tmp_path / "out"
    address = workers.client.scheduler.address
    ran = _run_example(["--scheduler", address, "--index", "9", str(out), *paths], os.environ["RI3ZED_KEYS"])
    assert ran.returncode == 1
    assert f"no worker holds the keys of key check value {expected}" in ran.stderr
    for worker in wrong:
        assert f"worker {worker} takes no task: " in ran.stderr
    assert "Traceback" not in ran.stderr
    assert not out.exists()


def test_a_client_without_keys_gives_the_key_check_value(workers, records, key_table, tmp_path, expected):
    paths, plain_by_id = records
    workers.start("good", os.environ["RI3ZED_KEYS"])
    other = workers.start("other-keys", _other_keys(tmp_path, key_table))
    out = tmp_path / "out"
    address = workers.client.scheduler.address
    arguments = [
        "--scheduler",
        address,
        "--index",
        "9",
        "--key-check-value",
        expected.upper(),
        str(out),
        *paths,
    ]
    # Nor the library: the client only sends the tasks.
    ran = _run_example(arguments, str(tmp_path / "absent.keys"), RI3ZED_LIBRARY=str(tmp_path / "absent.so"))
    assert ran.returncode == 0, ran.stderr
    assert f"worker {other} takes no task: its keys have key check value" in ran.stderr
    _assert_sealed_right([str(out / os.path.basename(path)) for path in paths], plain_by_id, key_table, 9)


@pytest.mark.parametrize("library", [None, "absent.so"], ids=["without-keys", "without-the-library"])
def test_a_client_without_keys_or_a_key_check_value_stops_at_once(records, tmp_path, library):
    paths, _ = records
    out = tmp_path / "out"
    environment = {} if library is None else {"RI3ZED_LIBRARY": str(tmp_path / library)}
    # No scheduler listens there: the client stops before it looks for one.
    arguments = ["--scheduler", "tcp://127.0.0.1:9", str(out), *paths]
    ran = _run_example(arguments, str(tmp_path / "absent.keys"), **environment)
    assert ran.returncode == 1
    assert "give --key-check-value HEX6" in ran.stderr and "Traceback" not in ran.stderr
    assert not out.exists()


@pytest.mark.parametrize("given", ["12345", "1234567", "12345g", "0x1234"])
def test_a_key_check_value_is_6_hex_digits(capsys, given):
    with pytest.raises(SystemExit) as exited:
        dask_migration.main(["--key-check-value", given, "out", "in.csv"])
    assert exited.value.code == 2
    assert "--key-check-value must be 6 hexadecimal digits" in capsys.readouterr().err


def test_a_task_on_a_worker_with_other_keys_refuses_to_run(workers, records, key_table, tmp_path, expected):
    # A worker given the job's resource by hand, with other keys: each task
    # checks its worker's keys itself, and writes nothing there.
    paths, _ = records
    client = workers.client
    good = workers.start("good", os.environ["RI3ZED_KEYS"])
    workers.set_status(good, Status.paused)  # so that the other takes every task
    keys = _other_keys(tmp_path, key_table)
    workers.start("claims-the-keys", keys, "--resources", f"{dask_migration.keys_resource(expected)}=1")
    out = tmp_path / "out"
    with pytest.raises(dask_migration.WrongKeysError, match=f"not the job's {expected}"):
        dask_migration.migrate(client, paths, str(out), 9)
    assert not out.exists()


def test_a_task_checks_its_keys_before_it_decrypts(records, expected):
    paths, _ = records
    other = format(int(expected, 16) ^ 1, "06x")
    frame = dask_migration.read_records(paths[0])
    for run in (
        lambda: dask_migration.reencrypt_partition(frame, 9, other),
        lambda: dask_migration.decrypt_partition(frame, other),
    ):
        with pytest.raises(
            dask_migration.WrongKeysError, match=f"key check value {expected}, not the job's {other}"
        ):
            run()
