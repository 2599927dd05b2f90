"""The stream functions' throughput against one library call on the same bytes.

Prints one JSON line: MiB/s of des_encrypt_stream and zu_encrypt_stream of
256 MiB from one in-memory source to a target that drops what it is given
(best of a few runs each), the MiB/s of one des_encrypt and one zu_encrypt
call on the same 256 MiB with out= (the cipher alone), and each stream's
share of that.

Needs RI3ZED_LIBRARY (or an installed library). The key file is a temporary
one of random keys, named by RI3ZED_KEYS for this process and removed after.
The binding is the one installed for this Python, or else this checkout's
(python/src).
Usage: python3 python/bench/streams_bench.py [--mib N] [--runs N]
"""

from __future__ import annotations

import argparse
import io
import json
import os
import tempfile

from columns_bench import best, import_ri3zed, write_key_file


class Dropped(io.RawIOBase):
    """A target that takes every byte and keeps none."""

    def writable(self) -> bool:
        return True

    def write(self, data) -> int:
        return len(data)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=256)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        os.environ["RI3ZED_KEYS"] = write_key_file(folder)
        ri3zed = import_ri3zed()

        data = os.urandom(options.mib << 20)
        out = bytearray(len(data))
        key = os.urandom(8)
        mib = len(data) / (1 << 20)
        result = {"bench": "python_streams", "mib": options.mib}
        for name, stream, call in (
            (
                "des",
                lambda: ri3zed.des_encrypt_stream(io.BytesIO(data), Dropped(), key),
                lambda: ri3zed.des_encrypt(data, key, out=out),
            ),
            (
                "zu",
                lambda: ri3zed.zu_encrypt_stream(io.BytesIO(data), Dropped(), 7),
                lambda: ri3zed.zu_encrypt(data, 7, out=out),
            ),
        ):
            call()  # keys read, library warm
            streamed = mib / best(stream, options.runs)
            alone = mib / best(call, options.runs)
            result[f"{name}_stream_mib_per_second"] = round(streamed)
            result[f"{name}_call_mib_per_second"] = round(alone)
            result[f"{name}_stream_share_of_call"] = round(streamed / alone, 3)
        print(json.dumps(result))


if __name__ == "__main__":
    main()
