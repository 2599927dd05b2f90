#!/usr/bin/env python3
"""Turns one run of ri3zed_bench (its JSON output) into the performance
table, the data behind docs/throughput.png, and README's Performance section.

Usage: report.py RESULTS.json DATA_DIR [README.md]

Every figure is the fastest of the run's repetitions of one benchmark, as
time per call: on a shared machine, other work (on the same core or on its
hyperthread sibling) only ever adds time, often in two modes some 30% apart,
so the median can land in either while the fastest repetition is stable. MB/s are 10^6 bytes per second. Prints the table; writes one
tab-separated file per transform into DATA_DIR for bench/throughput.gp; with
README.md, replaces what lies between its bench markers.
"""

import json
import os
import platform
import re
import sys
from collections import OrderedDict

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


def load(path):
    with open(path, encoding="utf-8") as file:
        results = json.load(file)
    times = OrderedDict()
    errors = []
    # Repetitions run shuffled; family_index restores the registration order.
    runs = sorted(results["benchmarks"], key=lambda run: run.get("family_index", 0))
    for run in runs:
        if run.get("run_type") != "iteration":
            continue
        name = run["run_name"].removesuffix("/manual_time")
        if run.get("error_occurred"):
            errors.append(f"{name}: {run.get('error_message', 'failed')}")
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
        times.setdefault(name, []).append(run["real_time"] * scale)
    medians = OrderedDict((name, min(values)) for name, values in times.items())
    repetitions = max((len(values) for values in times.values()), default=0)
    return results["context"], medians, repetitions, errors


def implementations(medians):
    """Implementation names in the order the program registered them."""
    names = []
    for name in medians:
        parts = name.split("/")
        if len(parts) == 3 and parts[0] in TRANSFORMS and parts[1] not in names:
            names.append(parts[1])
    return names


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


def build_table(medians, names):
    """Rows of the table, a list of (peer, transform, size, Ri3zed, peer) where
    a peer beats Ri3zed, and whether every target held."""
    peers = [name for name in names if name not in (RI3ZED, PRIMITIVE)]
    header = ["Function", "Bytes", "Ri3zed", "Ri3zed MB/s", "Bare DES", "× bare (target)",
              "Fastest peer", "Peer", "Peer MB/s", "× peer (target)"]
    rows = []
    faster_peers = []
    all_held = True
    for transform in TRANSFORMS:
        for size in SIZES:
            ours = medians.get(f"{transform}/{RI3ZED}/{size}")
            bare = medians.get(f"{transform}/{PRIMITIVE}/{size}")
            if ours is None or bare is None:
                continue
            ratio = ours / bare
            cell = f"{ratio:.3f}"
            if size in PRIMITIVE_TARGETS:
                held = ratio <= PRIMITIVE_TARGETS[size]
                all_held &= held
                cell += f" (≤ {PRIMITIVE_TARGETS[size]:.2f} {'ok' if held else 'MISSED'})"
            peer_times = {peer: medians[f"{transform}/{peer}/{size}"] for peer in peers
                          if f"{transform}/{peer}/{size}" in medians}
            if peer_times:
                best = min(peer_times, key=peer_times.get)
                peer_ratio = ours / peer_times[best]
                peer_cell = f"{peer_ratio:.3f}"
                if size in PEER_TARGET_SIZES:
                    held = peer_ratio < 1.0
                    all_held &= held
                    peer_cell += f" (< 1 {'ok' if held else 'MISSED'})"
                    for peer, time in peer_times.items():
                        if time < ours:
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
        if name in medians:
            rows.append([what, "–", format_ns(medians[name])] + ["–"] * (len(header) - 3))
    return header, rows, faster_peers, all_held


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |",
             "|" + "|".join("---" if i < 1 or header[i] == "Fastest peer" else "---:"
                            for i in range(len(header))) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def write_plot_data(medians, names, data_dir):
    os.makedirs(data_dir, exist_ok=True)
    for transform in TRANSFORMS:
        with open(os.path.join(data_dir, f"throughput-{transform}.dat"), "w", encoding="utf-8") as out:
            out.write("\t".join(["bytes"] + [display_name(name) for name in names]) + "\n")
            for size in SIZES:
                cells = [str(size)]
                for name in names:
                    time = medians.get(f"{transform}/{name}/{size}")
                    cells.append(f"{mb_per_second(size, time):.3f}" if time else "NaN")
                out.write("\t".join(cells) + "\n")
    return len(names)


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
    context, medians, repetitions, errors = load(sys.argv[1])
    names = implementations(medians)
    header, rows, faster_peers, all_held = build_table(medians, names)
    table = markdown(header, rows)
    write_plot_data(medians, names, sys.argv[2])
    verdict = "every target held" if all_held else "a target was MISSED"
    print(table)
    print(faster_peer_notes(faster_peers))
    print(f"\nFastest of {repetitions} repetitions; {verdict}.")
    for error in errors:
        print(f"error: {error}")
    if len(sys.argv) == 4:
        section = "\n".join([
            f"Measured on {machine_line(context)} Fastest of {repetitions} shuffled repetitions per figure, "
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
