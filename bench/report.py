#!/usr/bin/env python3
"""Turns one run of ri3zed_bench (its JSON output) into the performance
table, the data behind docs/throughput.png, and README's Performance section.

Usage: report.py RESULTS.json DATA_DIR [README.md]

Each transform benchmark measures every implementation in turn within each
iteration and reports ns per call for each as a counter named after it.
Every figure here is the median over the run's repetitions; each ratio is
the median of the per-repetition ratios, which compare implementations
measured under the same machine conditions. MB/s are 10^6 bytes per second.
Prints the table; writes one tab-separated file per transform into DATA_DIR
for bench/throughput.gp; with README.md, replaces what lies between its
bench markers.
"""

import json
import os
import platform
import re
import statistics
import sys

TRANSFORMS = ["DesEnc", "DesDec", "ZuEnc", "ZuDec"]
SIZES = [8, 64, 1024, 65536, 1048576]
RI3ZED = "Ri3zed"
PRIMITIVE = "primitive"
# Ri3zed over the bare primitive, at most, by buffer size.
PRIMITIVE_TARGETS = {8: 1.20, 64: 1.10, 1048576: 1.05}
# Sizes at which Ri3zed must be ahead of every peer.
PEER_TARGET_SIZES = {8, 64}
START_MARKER = "<!-- bench:start -->"
END_MARKER = "<!-- bench:end -->"


# Column order of the table and the plot; peers not listed here follow.
PREFERRED_ORDER = [RI3ZED, PRIMITIVE, "OpenSSL EVP", "Nettle", "libgcrypt", "mbedTLS", "Botan",
                   "Crypto++"]
VERSION_PREFIX = "ri3zed_bench.version."


def load(path):
    """Returns the context, the implementation names, per benchmark the list
    of per-repetition records (counters, or the time for the others), the
    number of repetitions and any errors."""
    with open(path, encoding="utf-8") as file:
        results = json.load(file)
    context = results["context"]
    found = [key[len(VERSION_PREFIX):] for key in context if key.startswith(VERSION_PREFIX)]
    names = [name for name in PREFERRED_ORDER if name in found]
    names += sorted(name for name in found if name not in names)
    runs = {}
    errors = []
    for run in results["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        name = run["run_name"].removesuffix("/manual_time")
        if run.get("error_occurred"):
            errors.append(f"{name}: {run.get('error_message', 'failed')}")
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
        record = {implementation: run[implementation] for implementation in names if implementation in run}
        record["time"] = run["real_time"] * scale
        runs.setdefault(name, []).append(record)
    repetitions = max((len(records) for records in runs.values()), default=0)
    return context, names, runs, repetitions, errors


def median_of(records, key):
    values = [record[key] for record in records if key in record]
    return statistics.median(values) if values else None


def median_ratio(records, numerator, denominator):
    values = [record[numerator] / record[denominator] for record in records
              if numerator in record and denominator in record]
    return statistics.median(values) if values else None


def mb_per_second(size, nanoseconds):
    return size / nanoseconds * 1e3


def format_ns(nanoseconds):
    if nanoseconds >= 1e6:
        return f"{nanoseconds / 1e6:.2f} ms"
    if nanoseconds >= 1e4:
        return f"{nanoseconds / 1e3:.1f} µs"
    return f"{nanoseconds:.0f} ns"


def display_name(implementation):
    return "OpenSSL DES (bare)" if implementation == PRIMITIVE else implementation


def build_table(runs, names):
    """Rows of the table, the cases where a peer beats Ri3zed at a size with
    a peer target, and the targets missed."""
    peers = [name for name in names if name not in (RI3ZED, PRIMITIVE)]
    header = ["Function", "Bytes", "Ri3zed", "Ri3zed MB/s", "Bare DES", "× bare (target)",
              "Fastest peer", "Peer", "Peer MB/s", "× peer (target)"]
    rows = []
    faster_peers = []
    missed = []
    for transform in TRANSFORMS:
        for size in SIZES:
            records = runs.get(f"{transform}/{size}")
            if not records:
                continue
            ours = median_of(records, RI3ZED)
            bare = median_of(records, PRIMITIVE)
            ratio = median_ratio(records, RI3ZED, PRIMITIVE)
            cell = f"{ratio:.3f}"
            if size in PRIMITIVE_TARGETS:
                held = ratio <= PRIMITIVE_TARGETS[size]
                if not held:
                    missed.append(f"{transform} at {size} bytes: {ratio:.3f}× the bare DES")
                cell += f" (≤ {PRIMITIVE_TARGETS[size]:.2f} {'ok' if held else 'MISSED'})"
            peer_times = {peer: median_of(records, peer) for peer in peers
                          if median_of(records, peer) is not None}
            if peer_times:
                best = min(peer_times, key=peer_times.get)
                peer_ratio = median_ratio(records, RI3ZED, best)
                peer_cell = f"{peer_ratio:.3f}"
                if size in PEER_TARGET_SIZES:
                    held = peer_ratio < 1.0
                    if not held:
                        missed.append(f"{transform} at {size} bytes: {peer_ratio:.3f}× {best}")
                    peer_cell += f" (< 1 {'ok' if held else 'MISSED'})"
                    for peer, time in peer_times.items():
                        if median_ratio(records, RI3ZED, peer) >= 1.0:
                            faster_peers.append((peer, transform, size, ours, bare, time))
                peer_columns = [best, format_ns(peer_times[best]),
                                f"{mb_per_second(size, peer_times[best]):.1f}", peer_cell]
            else:
                peer_columns = ["–", "–", "–", "–"]
            rows.append([transform, str(size), format_ns(ours), f"{mb_per_second(size, ours):.1f}",
                         format_ns(bare), cell] + peer_columns)
    for name, what in (("GetIndexKey/Ri3zed", "GetIndexKey"),
                       ("KeyFileLoad/Ri3zed/beside_library", "first ZuEnc, key file beside the library"),
                       ("KeyFileLoad/Ri3zed/RI3ZED_KEYS", "first ZuEnc, key file from RI3ZED_KEYS")):
        if name in runs:
            rows.append([what, "–", format_ns(median_of(runs[name], "time"))]
                        + ["–"] * (len(header) - 3))
    return header, rows, faster_peers, missed


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i < 1 or header[i] == "Fastest peer" else "---:"
                            for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def write_plot_data(runs, names, data_dir):
    os.makedirs(data_dir, exist_ok=True)
    for transform in TRANSFORMS:
        with open(os.path.join(data_dir, f"throughput-{transform}.dat"), "w", encoding="utf-8") as out:
            out.write("\t".join(["bytes"] + [display_name(name) for name in names]) + "\n")
            for size in SIZES:
                records = runs.get(f"{transform}/{size}", [])
                cells = [str(size)]
                for name in names:
                    time = median_of(records, name)
                    cells.append(f"{mb_per_second(size, time):.3f}" if time else "NaN")
                out.write("\t".join(cells) + "\n")


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def machine_line(context):
    versions = [value for key, value in context.items()
                if key.startswith("ri3zed_bench.version.") and not key.endswith(("Ri3zed", PRIMITIVE))]
    return (f"{cpu_model()} ({context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz), "
            f"{platform.system()} {platform.release()}, {context.get('ri3zed_bench.compiler', '?')} -O3 (Release); "
            f"{'; '.join(sorted(set(versions)))}.")


def faster_peer_notes(faster_peers):
    if not faster_peers:
        return ""
    lines = ["", "Where a peer beats Ri3zed at 8 or 64 bytes:"]
    for peer, transform, size, ours, bare, time in faster_peers:
        lines.append(f"- {peer}, {transform} at {size} bytes: {format_ns(time)} "
                     f"({mb_per_second(size, time):.1f} MB/s) against Ri3zed's {format_ns(ours)}"
                     f" and the bare OpenSSL DES loop's {format_ns(bare)}"
                     + (" — the bare primitive is slower too, so the gap is in OpenSSL's DES, not in Ri3zed."
                        if time < bare else "."))
    return "\n".join(lines)


def refresh_readme(path, section):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    pattern = re.compile(re.escape(START_MARKER) + ".*?" + re.escape(END_MARKER), re.S)
    if not pattern.search(text):
        sys.exit(f"report.py: {path} has no {START_MARKER} ... {END_MARKER} markers")
    text = pattern.sub(lambda _: f"{START_MARKER}\n{section}\n{END_MARKER}", text, count=1)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    context, names, runs, repetitions, errors = load(sys.argv[1])
    header, rows, faster_peers, missed = build_table(runs, names)
    table = markdown(header, rows)
    write_plot_data(runs, names, sys.argv[2])
    bare_missed = [miss for miss in missed if miss.endswith("bare DES")]
    peer_missed = [miss for miss in missed if not miss.endswith("bare DES")]
    verdict = ("every target against the bare DES held" if not bare_missed
               else "missed against the bare DES: " + "; ".join(bare_missed))
    verdict += ("; ahead of every peer at 8 and 64 bytes" if not peer_missed
                else "; behind a peer: " + "; ".join(peer_missed))
    print(table)
    print(faster_peer_notes(faster_peers))
    print(f"\nMedian of {repetitions} repetitions; {verdict}.")
    for error in errors:
        print(f"error: {error}")
    if len(sys.argv) == 4:
        section = "\n".join([
            f"Measured on {machine_line(context)} Median of {repetitions} repetitions per figure, "
            f"{context['date'][:10]}; {verdict}.",
            "",
            table,
            faster_peer_notes(faster_peers),
            "",
            "![Throughput against buffer size](docs/throughput.png)",
        ])
        refresh_readme(sys.argv[3], section)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
