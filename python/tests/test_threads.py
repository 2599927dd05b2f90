"""Many threads at once get what one thread gets: cryptography's cipher text."""

from __future__ import annotations

import json
import threading
from random import Random
from typing import Callable, List, Tuple

import reference
import ri3zed
from support import run_python

THREADS = 16


def _jobs(key_table, chooser: Random, count: int) -> List[Tuple[Callable[[], bytes], bytes]]:
    """(call, expected result) pairs mixing all four transforms, sizes and keys."""
    des_keys = [chooser.randbytes(8) for _ in range(4)]
    shared = bytearray(chooser.randbytes(1000))  # one buffer read by many threads at once
    jobs = []
    for _ in range(count):
        data = shared if chooser.random() < 0.25 else chooser.randbytes(chooser.randrange(0, 3 * 1024))
        plain = bytes(data)
        kind = chooser.randrange(4)
        if kind < 2:
            key = chooser.choice(des_keys)
            encrypt = kind == 0
            function = ri3zed.des_encrypt if encrypt else ri3zed.des_decrypt
            expected = reference.des(key, plain, encrypt)
            jobs.append((lambda f=function, d=data, k=key: f(d, k), expected))
        else:
            index = chooser.randrange(32)
            encrypt = kind == 2
            function = ri3zed.zu_encrypt if encrypt else ri3zed.zu_decrypt
            expected = reference.two_key_triple_des(
                key_table.index_keys[index], key_table.second, plain, encrypt
            )
            jobs.append((lambda f=function, d=data, i=index: f(d, i), expected))
    return jobs


def test_many_threads_get_the_sequential_results(key_table, chooser):
    jobs = _jobs(key_table, chooser, 800)
    results: List[object] = [None] * len(jobs)
    start = threading.Barrier(THREADS)

    def work(first: int) -> None:
        start.wait()
        for number in range(first, len(jobs), THREADS):
            try:
                results[number] = jobs[number][0]()
            except Exception as error:  # reported below, by the main thread
                results[number] = error

    threads = [threading.Thread(target=work, args=(first,)) for first in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    mismatched = [number for number, (_, expected) in enumerate(jobs) if results[number] != expected]
    assert mismatched == []


# A fresh process whose threads all make their first calls at once: the
# binding loads the library and the library reads the key file while other
# threads wait for them.
FIRST_CALLS_AT_ONCE = """
import json, sys, threading, ri3zed
request = json.loads(sys.stdin.read())
data, key, index = bytes.fromhex(request["data"]), bytes.fromhex(request["key"]), request["index"]
results = [None] * request["threads"]
start = threading.Barrier(request["threads"])
def work(number):
    start.wait()
    call = ri3zed.zu_encrypt if number % 2 else ri3zed.des_encrypt
    results[number] = call(data, index if number % 2 else key).hex()
threads = [threading.Thread(target=work, args=(number,)) for number in range(request["threads"])]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(json.dumps(results))
"""


def test_first_calls_from_many_threads_at_once(key_table, chooser):
    data, key, index = chooser.randbytes(100), chooser.randbytes(8), chooser.randrange(32)
    request = {"data": data.hex(), "key": key.hex(), "index": index, "threads": THREADS}
    results = run_python(FIRST_CALLS_AT_ONCE, stdin=json.dumps(request))
    expected_des = reference.des(key, data, True).hex()
    expected_zu = reference.two_key_triple_des(
        key_table.index_keys[index], key_table.second, data, True
    ).hex()
    expected = [expected_zu if number % 2 else expected_des for number in range(THREADS)]
    assert results == expected
