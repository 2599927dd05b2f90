#!/usr/bin/env python3
"""Turns one run of ri3zed_bench and one of ri3zed_engines_bench (their JSON
output) into the performance tables, the data behind docs/throughput.png,
docs/performance.md's measured part and README's summary.

Usage: report.py RESULTS.json ENGINES.json DATA_DIR [PERFORMANCE.md README.md]
                 [--class CLASS.json]... [--threads THREADS.json] [--jobs JOBS.tsv]
                 [--columns COLUMNS.json] [--dask DASK.json] [--settings TEXT]

--settings names how the run was made (scripts/bench's repetitions, time a
repetition and CPU), for the measured part's first line.

The options add the jobs that are measured apart from ri3zed_bench's pinned
run, each with its targets:
- CLASS.json, each a run of ri3zed_bench's DesEnc and ZuEnc with extensions
  hidden from CPUID (bench/cpu_features_hidden.c): one table per processor
  class, this machine's from RESULTS.json first, each labelled with the
  class the library's own processor check saw in that run (never the one
  the run asked for); a run that saw this machine's class hid nothing and
  gets a line saying so in place of a table;
- THREADS.json, a run of ri3zed_bench's Threads/ benchmarks alone, on all
  the CPUs the machine allows: a refused ZuEnc and an 8-byte DesEnc in 1
  and 8 threads;
- JOBS.tsv, bench/command_jobs_bench.sh's lines: the ri3zed command with
  --jobs 1 and a thread a CPU against cat, on a file in the page cache;
- COLUMNS.json, python/bench/columns_bench.py's line: the column functions
  against a loop of single calls, and 64 MiB calls from 1 and 8 threads;
- DASK.json, python/bench/dask_bench.py's line: a migration on 1 and 4
  Dask worker processes.

Each transform benchmark measures every implementation in turn within each
iteration and reports ns per call for each as a counter named after it.
Every figure here is the median over the run's repetitions; each ratio is
the median of the per-repetition ratios, which compare implementations
measured under the same machine conditions. MB/s are 10^6 bytes per second.
The engines bench's 1 MiB figures also come in cycles a byte, at the clock
the bench timed in the run, and each bitsliced variant's against its
arithmetic bound: the cycles a byte of its S-box gates alone (the gate
counts of src/transform/des/bitsliced/sbox_circuits*.inc) at the gates a cycle its gates/
benchmark measured.

Prints the tables; writes one tab-separated file per transform into
DATA_DIR for bench/throughput.gp; with PERFORMANCE.md and README.md,
replaces what lies between their bench markers.
"""

import json
import os
import platform
import re
import statistics
import sys
import time

TRANSFORMS = ["DesEnc", "DesDec", "ZuEnc", "ZuDec"]
SIZES = [8, 64, 1024, 4096, 65536, 1048576]
SUMMARY_SIZES = [8, 64, 4096, 1048576]
RI3ZED = "Ri3zed"
PRIMITIVE = "primitive"
# Ri3zed over the bare primitive, at most, by buffer size; at 8 bytes by
# pair, since the triple-DES keys come prepared.
PRIMITIVE_TARGETS = {8: {"Des": 1.00, "Zu": 0.75}, 64: 1.10, 4096: 0.35, 1048576: 0.20}
# Ri3zed over the fastest peer, by buffer size: below 1 (ahead) or at most
# the figure given.
PEER_TARGETS = {8: None, 64: None, 4096: 0.70, 1048576: 0.50}
START_MARKER = "<!-- bench:start -->"
END_MARKER = "<!-- bench:end -->"
SUMMARY_START_MARKER = "<!-- bench-summary:start -->"
SUMMARY_END_MARKER = "<!-- bench-summary:end -->"
TRANSFORMS_SOURCE = "src/transform/call_plan.cpp"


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


def primitive_target(transform, size):
    target = PRIMITIVE_TARGETS.get(size)
    if isinstance(target, dict):
        return target["Des" if transform.startswith("Des") else "Zu"]
    return target


def peer_target_text(size):
    target = PEER_TARGETS[size]
    return "< 1" if target is None else f"≤ {target:.2f}"


def peer_target_held(size, ratio):
    target = PEER_TARGETS[size]
    return ratio < 1.0 if target is None else ratio <= target


def bare_cell(records, transform, size, missed):
    """Ri3zed over the bare DES, with its target where the size has one;
    a target missed is added to missed."""
    ratio = median_ratio(records, RI3ZED, PRIMITIVE)
    cell = f"{ratio:.3f}"
    target = primitive_target(transform, size)
    if target is not None:
        held = ratio <= target
        if not held:
            missed.append(f"{transform} at {size} bytes: {ratio:.3f}× the bare DES")
        cell += f" (≤ {target:.2f} {'ok' if held else 'MISSED'})"
    return cell


def build_table(runs, names):
    """Rows of the table and the targets missed."""
    peers = [name for name in names if name not in (RI3ZED, PRIMITIVE)]
    header = ["Function", "Bytes", "Ri3zed", "Ri3zed MB/s", "Bare DES", "× bare (target)",
              "Fastest peer", "Peer", "Peer MB/s", "× peer (target)"]
    rows = []
    missed = []
    for transform in TRANSFORMS:
        for size in SIZES:
            records = runs.get(f"{transform}/{size}")
            if not records:
                continue
            ours = median_of(records, RI3ZED)
            bare = median_of(records, PRIMITIVE)
            cell = bare_cell(records, transform, size, missed)
            peer_times = {peer: median_of(records, peer) for peer in peers
                          if median_of(records, peer) is not None}
            if peer_times:
                best = min(peer_times, key=peer_times.get)
                peer_ratio = median_ratio(records, RI3ZED, best)
                peer_cell = f"{peer_ratio:.3f}"
                if size in PEER_TARGETS:
                    held = peer_target_held(size, peer_ratio)
                    if not held:
                        missed.append(f"{transform} at {size} bytes: {peer_ratio:.3f}× {best}")
                    peer_cell += f" ({peer_target_text(size)} {'ok' if held else 'MISSED'})"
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
    return header, rows, missed


# The processor classes' tables: DesEnc and ZuEnc at these sizes, Ri3zed
# against the bare DES and against Botan, whatever the fastest peer.
CLASS_TRANSFORMS = ["DesEnc", "ZuEnc"]
CLASS_SIZES = [8, 64, 4096, 1048576]
CLASS_PEER = "Botan"
CLASS_CONTEXT = "ri3zed_bench.processor_class"


def class_label(context):
    """The class the library's check saw in a run, its title and the
    extensions the run hid (empty for none)."""
    return (context.get(CLASS_CONTEXT, "?"), context.get(f"{CLASS_CONTEXT}_title", "unknown class"),
            context.get("ri3zed_bench.hidden_cpu_features", ""))


def class_table(runs):
    """One processor class's table, and the targets against the bare DES it
    missed."""
    header = ["Function", "Bytes", "Ri3zed", "Ri3zed MB/s", "Bare DES", "× bare (target)",
              CLASS_PEER, f"× {CLASS_PEER}"]
    rows, missed = [], []
    for transform in CLASS_TRANSFORMS:
        for size in CLASS_SIZES:
            records = runs.get(f"{transform}/{size}")
            if not records:
                continue
            ours = median_of(records, RI3ZED)
            cell = bare_cell(records, transform, size, missed)
            peer = median_of(records, CLASS_PEER)
            peer_ratio = median_ratio(records, RI3ZED, CLASS_PEER)
            rows.append([transform, size_text(size), format_ns(ours),
                         f"{mb_per_second(size, ours):.1f}",
                         format_ns(median_of(records, PRIMITIVE)), cell,
                         format_ns(peer) if peer else "–",
                         f"{peer_ratio:.3f}" if peer_ratio else "–"])
    return markdown(header, rows), missed


def classes_section(context, runs, class_paths):
    """The tables of every processor class measured, this machine's first,
    and a line for each run that hid nothing."""
    native, native_title, _ = class_label(context)
    parts = [(f"This machine: {native_title} (`{native}`), the run above", runs)]
    notes = []
    for path in class_paths:
        class_context, _, class_runs, _, errors = load(path)
        seen, title, hidden = class_label(class_context)
        how = f"`RI3ZED_HIDE_CPU={hidden}`" if hidden else "nothing hidden"
        if errors:
            notes.append(f"- The run with {how} failed: {'; '.join(errors)}.")
        elif seen == native or not hidden:
            notes.append(f"- The run with {how} saw this machine's class (`{seen}`): the "
                         f"extensions were not hidden here (no CPUID faulting?), so no table "
                         f"for it.")
        else:
            parts.append((f"{title} (`{seen}`): this machine with {how}, as the library's "
                          f"check saw it ({class_context.get('ri3zed_bench.processor_features')})",
                          class_runs))
    lines = []
    for title, class_runs in parts:
        table, missed = class_table(class_runs)
        repetitions = max((len(records) for records in class_runs.values()), default=0)
        verdict = ("every target against the bare DES held" if not missed
                   else "missed against the bare DES: " + "; ".join(missed))
        lines += [f"{title}; median of {repetitions} repetitions; {verdict}:", "", table, ""]
    return "\n".join(lines + notes).rstrip()


def size_text(size):
    if size >= 1 << 20:
        return f"{size >> 20} MiB"
    if size >= 1 << 10:
        return f"{size >> 10} KiB"
    return f"{size} B"


def summary_table(runs, names):
    """README's short form: DesEnc and ZuEnc at a few sizes, time per call
    and the ratio to the fastest peer."""
    peers = [name for name in names if name not in (RI3ZED, PRIMITIVE)]
    header = ["Function"] + [size_text(size) for size in SUMMARY_SIZES]
    rows = []
    for transform in ("DesEnc", "ZuEnc"):
        row = [f"`{transform}`"]
        for size in SUMMARY_SIZES:
            records = runs.get(f"{transform}/{size}")
            if not records:
                row.append("–")
                continue
            ours = median_of(records, RI3ZED)
            peer_times = {peer: median_of(records, peer) for peer in peers
                          if median_of(records, peer) is not None}
            cell = f"{format_ns(ours)} ({mb_per_second(size, ours):.0f} MB/s)"
            if peer_times:
                best = min(peer_times, key=peer_times.get)
                cell += f", {median_ratio(records, RI3ZED, best):.2f}× {best}"
            row.append(cell)
        rows.append(row)
    return markdown(header, rows)


def run_day(path):
    """The day a run wrote its file: the date in its JSON context (Google
    Benchmark's), else the file's modification time, in UTC."""
    try:
        with open(path, encoding="utf-8") as file:
            date = json.load(file).get("context", {}).get("date", "")
    except (OSError, ValueError, AttributeError):
        date = ""
    return date[:10] or time.strftime("%Y-%m-%d", time.gmtime(os.path.getmtime(path)))


def summary_text(context, repetitions, main_verdict, apart):
    """README's sentence above its table: the run each figure and verdict
    comes from, by day. apart holds (name, day, verdict) of each job
    measured apart."""
    text = (f"Time per call and MB/s, and the ratio to the fastest peer, from `ri3zed_bench`'s "
            f"run of {context['date'][:10]} on {cpu_model()} (median of {repetitions} "
            f"repetitions); in that run {main_verdict}.")
    if apart:
        text += (" The jobs measured apart, each from its own run: " +
                 "; ".join(f"{name} ({day}): {verdict}" for name, day, verdict in apart) + ".")
    return text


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


ENGINES = [("openssl", "OpenSSL's DES loop"), ("blockwise_portable", "blockwise, portable"),
           ("blockwise_ssse3", "blockwise, SSSE3"), ("blockwise_avx2", "blockwise, AVX2"),
           ("blockwise_avx512", "blockwise, AVX-512"),
           ("bitsliced_portable", "bitsliced, portable 64-bit"), ("bitsliced_sse2", "bitsliced, SSE2"),
           ("bitsliced_avx2", "bitsliced, AVX2"), ("bitsliced_avx512", "bitsliced, AVX-512")]


def successful_runs(results):
    """The runs of a Google Benchmark JSON output that are iterations (not
    aggregates) and did not fail."""
    return [run for run in results["benchmarks"]
            if run.get("run_type") == "iteration" and not run.get("error_occurred")]


# The engines bench's counters besides the engines' times: the clock timed in
# the 1 MiB benchmarks and, in the gates/ benchmarks, gates run a cycle.
ENGINE_BENCH_COUNTERS = ("clock_mhz", "gates_per_cycle")


def load_engines(path):
    """Per benchmark ("des/8"), per engine, the median ns per call; and per
    benchmark ("des/1048576", "gates/256"), the median of each of
    ENGINE_BENCH_COUNTERS it reports."""
    with open(path, encoding="utf-8") as file:
        results = json.load(file)
    values = {}
    counters = {}
    for run in successful_runs(results):
        for key, value in run.items():
            if key.endswith("_ns"):
                values.setdefault(run["run_name"], {}).setdefault(key[:-3], []).append(value)
            elif key in ENGINE_BENCH_COUNTERS:
                counters.setdefault(run["run_name"], {}).setdefault(key, []).append(value)

    def medians(table):
        return {name: {key: statistics.median(figures) for key, figures in entries.items()}
                for name, entries in table.items()}
    return results["context"], medians(values), medians(counters)


def configured_counts():
    """The takeover counts call_plan.cpp sets for x86-64 where the blockwise
    AVX-512 variant runs: {"des": blocks, "ede": blocks}."""
    with open(TRANSFORMS_SOURCE, encoding="utf-8") as file:
        text = file.read()
    found = re.search(r"Takeover\{\d+, \d+\} : Takeover\{(\d+), (\d+)\}", text)
    return {"des": int(found.group(1)), "ede": int(found.group(2))} if found else {}


def blockwise_time(figures):
    """The fastest blockwise variant's time among an engines bench row's."""
    return min(time for engine, time in figures.items() if engine.startswith("blockwise"))


def measured_takeover(engines, pair, variant=None):
    """The first block count from which the bitsliced engine (variant, such
    as "bitsliced_avx512", else the best variant at each count) is faster
    than the fastest blockwise variant at every count measured below 128
    blocks."""
    counts = [blocks for blocks in range(1, 128) if f"{pair}/{blocks * 8}" in engines]
    takeover = None
    for blocks in reversed(counts):
        figures = engines[f"{pair}/{blocks * 8}"]
        bitsliced = figures[variant] if variant else min(
            time for engine, time in figures.items() if engine.startswith("bitsliced"))
        if bitsliced >= blockwise_time(figures):
            break
        takeover = blocks
    return takeover


# The S-box circuits the bitsliced variants run: two-input gates for all but
# 512-bit words, which take the three-input circuits once they exist.
SBOX_CIRCUITS = "src/transform/des/bitsliced/sbox_circuits.inc"
TERNARY_SBOX_CIRCUITS = "src/transform/des/bitsliced/sbox_circuits_ternary.inc"
# Blocks a batch (the word's width in bits) and the gates/ benchmark of the
# gates each bitsliced variant runs, two-input and three-input.
BITSLICED_WIDTHS = {"bitsliced_portable": (64, "gates/64", None),
                    "bitsliced_sse2": (128, "gates/128", None),
                    "bitsliced_avx2": (256, "gates/256", None),
                    "bitsliced_avx512": (512, "gates/512", "gates/512_ternary")}
WIDTH_TITLES = {"gates/64": "64-bit", "gates/128": "128-bit (SSE2)", "gates/256": "256-bit (AVX2)",
                "gates/512": "512-bit two-input (AVX-512)",
                "gates/512_ternary": "512-bit vpternlogq (AVX-512)"}
LARGE = 1 << 20
PASSES = {"des": 1, "ede": 3}


def circuit_gates(path):
    """The gates an S-box of the circuits in path (their total over 8, from
    the file's "N gates in all, M.M an S-box." line), or None without the
    file or the line."""
    try:
        with open(path, encoding="utf-8") as file:
            found = re.search(r"(\d+) gates in all, [\d.]+ an S-box\.", file.read())
    except OSError:
        return None
    return int(found.group(1)) / 8 if found else None


def variant_circuits(engine):
    """The circuit file, its gates an S-box and the gates/ benchmark behind a
    bitsliced variant's bound: the three-input circuits for 512-bit words
    where the tree has them, else the two-input ones; (None, None, None) for
    an engine that is not bitsliced."""
    if engine not in BITSLICED_WIDTHS:
        return None, None, None
    _, two_input, three_input = BITSLICED_WIDTHS[engine]
    if three_input and os.path.exists(TERNARY_SBOX_CIRCUITS):
        return TERNARY_SBOX_CIRCUITS, circuit_gates(TERNARY_SBOX_CIRCUITS), three_input
    return SBOX_CIRCUITS, circuit_gates(SBOX_CIRCUITS), two_input


def arithmetic_bound(engine, pair, counters):
    """Cycles a byte the S-box gates alone take, run at the rate measured:
    gates an S-box x 8 S-boxes x 16 rounds x passes over 8 bytes x blocks a
    batch, over gates a cycle. None where a figure is missing."""
    _, gates, rate_benchmark = variant_circuits(engine)
    rate = counters.get(rate_benchmark, {}).get("gates_per_cycle") if rate_benchmark else None
    if not gates or not rate:
        return None
    blocks = BITSLICED_WIDTHS[engine][0]
    return gates * 8 * 16 * PASSES[pair] / (8 * blocks) / rate


def engine_clock(context, counters, pair):
    """The clock for cycles a byte at 1 MiB, in MHz, and whether it was
    measured in the run (the clock chain timed in the 1 MiB benchmark) or
    is Google Benchmark's figure for the CPU."""
    measured = counters.get(f"{pair}/{LARGE}", {}).get("clock_mhz")
    if measured:
        return measured, True
    return context.get("mhz_per_cpu"), False


def engines_section(context, engines, counters):
    lines = ["| Engine | DES MB/s at 1 MiB | × OpenSSL | EDE MB/s at 1 MiB | × OpenSSL | "
             "cycles a byte (DES, EDE) | bound, cycles a byte (DES, EDE) | "
             "share of the bound (DES, EDE) |", "|---|---:|---:|---:|---:|---:|---:|---:|"]
    clocks = {pair: engine_clock(context, counters, pair) for pair in PASSES}
    for engine, title in ENGINES:
        if not any(engine in engines.get(f"{pair}/{LARGE}", {}) for pair in PASSES):
            continue
        cells = [title]
        cycles, bounds, shares = [], [], []
        for pair in PASSES:
            figures = engines.get(f"{pair}/{LARGE}", {})
            if engine not in figures:
                cells += ["–", "–"]
                continue
            rate = mb_per_second(LARGE, figures[engine])
            cells += [f"{rate:.0f}", f"{figures['openssl'] / figures[engine]:.1f}"]
            mhz = clocks[pair][0]
            if mhz:
                cycles.append(f"{mhz / rate:.1f}")
            bound = arithmetic_bound(engine, pair, counters)
            if bound is not None:
                bounds.append(f"{bound:.2f}")
                if mhz:
                    shares.append(f"{bound / (mhz / rate):.0%}")
        cells += [", ".join(column) if column else "–" for column in (cycles, bounds, shares)]
        lines.append("| " + " | ".join(cells) + " |")
    notes = [clock_note(clocks), bound_note(engines, counters)]
    widest = [title for engine, title in ENGINES
              if engine.startswith("bitsliced") and engine in engines.get(f"des/{LARGE}", {})]
    if widest:
        notes.append(
            f"- The library's own calls past the takeover run the widest variant the processor "
            f"has, here {widest[-1].split(', ', 1)[-1]}: that is the row to set against "
            f"`ri3zed_bench`'s large `DesEnc` and `ZuEnc`.")
    configured = configured_counts()
    for pair, function in (("des", "DesEnc/DesDec"), ("ede", "ZuEnc/ZuDec")):
        measured = measured_takeover(engines, pair)
        one_block = engines.get(f"{pair}/8", {})
        since = f"{measured} blocks" if measured else "no count below 128 blocks"
        # (A tree whose call_plan.cpp holds no fixed counts gets no comparison.)
        sets = (f"; call_plan.cpp sets {configured[pair]} where the blockwise AVX-512 variant "
                f"runs" if pair in configured else "")
        notes.append(
            f"- {function}: the bitsliced engine is faster than the blockwise DES from "
            f"{since} in this run{sets}. At one block, OpenSSL's DES takes {format_ns(one_block.get('openssl', float('nan')))} "
            f"and the blockwise DES {format_ns(blockwise_time(one_block) if one_block else float('nan'))}.")
    return "\n".join(lines + [""] + notes)


def clock_note(clocks):
    """Which clock the cycles a byte are counted in."""
    if all(measured for _, measured in clocks.values()):
        return (f"- Cycles at the clock timed in the run (a chain of dependent adds in each "
                f"1 MiB iteration): {clocks['des'][0]:.0f} MHz for DES, "
                f"{clocks['ede'][0]:.0f} MHz for EDE.")
    mhz = clocks["des"][0]
    return (f"- Cycles at the {mhz if mhz else '?'} MHz Google Benchmark reports for the CPU "
            f"(the run timed no clock); the core may run faster or slower.")


def bound_note(engines, counters):
    """The gate counts and the gate rates behind the bound."""
    present = [engine for engine, _ in ENGINES
               if engine in BITSLICED_WIDTHS and engine in engines.get(f"des/{LARGE}", {})]
    by_file = {}
    in_bound = []
    for engine in present:
        path, gates, rate_benchmark = variant_circuits(engine)
        by_file.setdefault((path, gates), []).append(dict(ENGINES)[engine].split(", ", 1)[-1])
        in_bound.append(rate_benchmark)
    used = "; ".join(f"{'?' if gates is None else f'{gates:g}'} for {', '.join(names)} "
                     f"(`{path}`)" for (path, gates), names in by_file.items())
    if not os.path.exists(TERNARY_SBOX_CIRCUITS) and "bitsliced_avx512" in present:
        used += f", `{os.path.basename(TERNARY_SBOX_CIRCUITS)}` not being in this tree"
    rates = ", ".join(f"{WIDTH_TITLES[name]} "
                      f"{counters[name]['gates_per_cycle']:.2f}" + ("" if name in in_bound
                                                                   else " (not in the bound)")
                      for name in WIDTH_TITLES if "gates_per_cycle" in counters.get(name, {}))
    return ("- Bound: gates an S-box × 8 S-boxes × 16 rounds × passes (1 for DES, 3 for EDE) ÷ "
            "(8 bytes × blocks a batch) ÷ gates run a cycle; share = bound ÷ measured. "
            f"Gates an S-box: {used or '–'}. Independent gates run a cycle "
            f"(`gates/` benchmarks, this run): {rates or '–'}.")


def refresh(path, section, start=START_MARKER, end=END_MARKER):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    pattern = re.compile(re.escape(start) + ".*?" + re.escape(end), re.S)
    if not pattern.search(text):
        sys.exit(f"report.py: {path} has no {start} ... {end} markers")
    text = pattern.sub(lambda _: f"{start}\n{section}\n{end}", text, count=1)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


# A ZuEnc refused for want of the key file costs at most this many 8-byte
# DesEnc calls, and 8 threads of them make at least this many times the
# calls of one.
REFUSED_COST_TARGET = 10.0
REFUSED_SCALING_TARGET = 3.0


def load_threads(path):
    """Per benchmark and thread count, the median calls per second of all
    threads together."""
    with open(path, encoding="utf-8") as file:
        results = json.load(file)
    rates = {}
    for run in successful_runs(results):
        name = run["run_name"].split("/real_time")[0]
        rates.setdefault((name, run["threads"]), []).append(run["items_per_second"])
    return {key: statistics.median(values) for key, values in rates.items()}


def refused_calls_section(rates):
    """The text on refused calls and the targets missed."""
    refused_1 = rates.get(("Threads/RefusedZuEnc", 1))
    refused_8 = rates.get(("Threads/RefusedZuEnc", 8))
    des_1 = rates.get(("Threads/DesEnc8", 1))
    des_8 = rates.get(("Threads/DesEnc8", 8))
    if None in (refused_1, refused_8, des_1, des_8):
        return "Refused calls: not measured.", []
    cost = des_1 / refused_1  # a refused call's time over a DesEnc's
    scaling = refused_8 / refused_1
    missed = []
    if cost > REFUSED_COST_TARGET:
        missed.append(f"a refused ZuEnc costs {cost:.2f}× an 8-byte DesEnc")
    if scaling < REFUSED_SCALING_TARGET:
        missed.append(f"8 threads of refused calls make {scaling:.2f}× the calls of one")
    text = (f"- A `ZuEnc` refused for want of the key file: {1e9 / refused_1:.0f} ns, "
            f"{cost:.2f}× an 8-byte `DesEnc` ({1e9 / des_1:.0f} ns; target ≤ "
            f"{REFUSED_COST_TARGET:.0f}×).\n"
            f"- 8 threads of refused calls make {scaling:.1f}× the calls of one "
            f"(target ≥ {REFUSED_SCALING_TARGET:.0f}×); 8 threads of 8-byte `DesEnc`, "
            f"{des_8 / des_1:.1f}×.")
    return text, missed


# The ri3zed command on a file in the page cache: --jobs with a thread a CPU
# makes at least this many times the speed of --jobs 1, or at least this
# share of cat's speed on the same file.
JOBS_SPEEDUP_TARGET = 4.0
JOBS_CAT_SHARE_TARGET = 0.5
# The column functions against a loop of single calls; 8 threads of 64 MiB
# zu_encrypt against one.
COLUMNS_SPEEDUP_TARGET = 10.0
LARGE_CALL_THREADS_TARGET = 5.0
# 4 Dask worker processes against one.
DASK_SPEEDUP_TARGET = 2.5


def jobs_section(path):
    """The command's --jobs against --jobs 1 and cat, and the targets missed."""
    seconds = {}
    remarks = []
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.rstrip("\n")
            if line.startswith("#"):
                remarks.append(line[1:].strip())
            elif line:
                name, median, _ = line.split("\t")
                seconds[name] = float(median)
    cat = seconds.get("cat")
    lines, missed = [], []
    for command in ("des-enc", "zu-dec"):
        runs = {name.split("=")[1]: time for name, time in seconds.items()
                if name.startswith(f"{command}/jobs=")}
        many = [jobs for jobs in runs if jobs != "1"]
        if "1" not in runs or not many or cat is None:
            continue
        jobs = many[0]
        speedup = runs["1"] / runs[jobs]
        share = cat / runs[jobs]
        held = speedup >= JOBS_SPEEDUP_TARGET or share >= JOBS_CAT_SHARE_TARGET
        if not held:
            missed.append(f"ri3zed {command} --jobs {jobs}: {speedup:.2f}× --jobs 1, "
                          f"{share:.2f} of cat's speed")
        lines.append(f"- `ri3zed {command} --jobs {jobs}`: {runs[jobs]:.3f} s, "
                     f"{speedup:.2f}× `--jobs 1` ({runs['1']:.3f} s) and {share:.2f} of `cat`'s "
                     f"speed ({cat:.3f} s); target ≥ {JOBS_SPEEDUP_TARGET:.0f}× or ≥ "
                     f"{JOBS_CAT_SHARE_TARGET:.1f}: {'held' if held else 'MISSED'}.")
    setup = remarks[0] if remarks else ""
    return (setup + ":\n\n" if setup else "") + "\n".join(lines or ["- not measured"]), missed


def columns_section(path):
    """The Python column functions and large calls from threads, and the
    targets missed."""
    with open(path, encoding="utf-8") as file:
        report = json.load(file)
    lines, missed = [], []
    for name, figures in report["columns"].items():
        speedup = figures["speedup"]
        held = speedup >= COLUMNS_SPEEDUP_TARGET
        if not held:
            missed.append(f"{name}: {speedup:.1f}× the loop of single calls")
        engine = "with the C engine" if figures.get("engine") else "without the C engine"
        lines.append(f"- `{name}` on {report['records']:,} records of 1 to 40 bytes: "
                     f"{figures['column_seconds'] * 1e3:.0f} ms against "
                     f"{figures['loop_seconds'] * 1e3:.0f} ms for a loop of single calls, "
                     f"{speedup:.1f}× ({engine}; target ≥ {COLUMNS_SPEEDUP_TARGET:.0f}×: "
                     f"{'held' if held else 'MISSED'}); numpy alone "
                     f"{figures['without_engine_seconds'] * 1e3:.0f} ms, Python alone "
                     f"{figures['without_engine_or_numpy_seconds'] * 1e3:.0f} ms.")
    for name, figures in report["zu_encrypt_64_mib_threads"].items():
        held = figures["ratio"] >= LARGE_CALL_THREADS_TARGET
        if not held:
            missed.append(f"8 threads of 64 MiB zu_encrypt ({name}): {figures['ratio']:.2f}× one")
        how = "into `out=`" if name == "out" else "returning `bytes`"
        lines.append(f"- 8 threads of 64 MiB `zu_encrypt` {how}: {figures['eight_threads_mib_s']} "
                     f"MiB/s, {figures['ratio']:.2f}× one thread ({figures['one_thread_mib_s']} "
                     f"MiB/s; target ≥ {LARGE_CALL_THREADS_TARGET:.0f}×: "
                     f"{'held' if held else 'MISSED'}).")
    return "\n".join(lines), missed


def dask_section(path):
    """A migration on Dask worker processes, and the target missed."""
    with open(path, encoding="utf-8") as file:
        report = json.load(file)
    one, four = report["seconds_1_worker"], report["seconds_4_workers"]
    speedup = one / four
    held = speedup >= DASK_SPEEDUP_TARGET
    missed = [] if held else [f"4 Dask workers: {speedup:.2f}× one"]
    text = (f"- {report['partitions']} partitions of {report['records_per_partition']:,} records "
            f"of {report['record_bytes']} bytes, re-encrypted on Dask's distributed scheduler: "
            f"4 worker processes {four:.2f} s, one {one:.2f} s, {speedup:.2f}× (target ≥ "
            f"{DASK_SPEEDUP_TARGET}×: {'held' if held else 'MISSED'}); the same job in one "
            f"process without Dask {report['seconds_serial_in_process']:.2f} s.")
    return text, missed


def parse_arguments(arguments):
    """The positional arguments and the options of the usage above."""
    options = {"--threads": None, "--jobs": None, "--columns": None, "--dask": None,
               "--settings": None, "--class": []}
    positional = []
    arguments = list(arguments)
    while arguments:
        argument = arguments.pop(0)
        if argument in options:
            if not arguments:
                sys.exit(__doc__)
            if isinstance(options[argument], list):
                options[argument].append(arguments.pop(0))
            else:
                options[argument] = arguments.pop(0)
        else:
            positional.append(argument)
    if len(positional) not in (3, 5):
        sys.exit(__doc__)
    return positional, options


def main():
    positional, options = parse_arguments(sys.argv[1:])
    results, engine_results, data_dir = positional[:3]
    documents = positional[3:]
    context, names, runs, repetitions, errors = load(results)
    engines_context, engines, engine_counters = load_engines(engine_results)
    header, rows, missed = build_table(runs, names)
    table = markdown(header, rows)
    write_plot_data(runs, names, data_dir)
    bare_missed = [miss for miss in missed if miss.endswith("bare DES")]
    peer_missed = [miss for miss in missed if not miss.endswith("bare DES")]
    verdict = ("every target against the bare DES held" if not bare_missed
               else "missed against the bare DES: " + "; ".join(bare_missed))
    verdict += ("; every target against the peers held" if not peer_missed
                else "; missed against a peer: " + "; ".join(peer_missed))
    main_verdict = verdict
    # The jobs measured apart: each a titled section with its own targets.
    sections = []
    apart = []
    for option, title, build in (
            ("--threads", "Calls refused for want of the key file (`ri3zed_bench`'s Threads/ "
                          "benchmarks, on all CPUs)",
             lambda path: refused_calls_section(load_threads(path))),
            ("--jobs", "The `ri3zed` command on every core (`bench/command_jobs_bench.sh`)",
             jobs_section),
            ("--columns", "Python: records by the column and large calls from threads "
                          "(`python/bench/columns_bench.py`)", columns_section),
            ("--dask", "Python on Dask worker processes (`python/bench/dask_bench.py`)",
             dask_section)):
        path = options[option]
        if path is None or not os.path.exists(path):
            continue
        text, section_missed = build(path)
        sections.append((title, text))
        section_verdict = ("every target held" if not section_missed
                           else "missed " + "; ".join(section_missed))
        verdict += f"; {option[2:]}: {section_verdict}"
        apart.append((option[2:], run_day(path), section_verdict))
    engine_text = engines_section(engines_context, engines, engine_counters)
    classes_title = "By processor class (`ri3zed_bench`'s DesEnc and ZuEnc, x86-64)"
    classes_text = classes_section(context, runs, options["--class"])
    print(table)
    print(f"\nMedian of {repetitions} repetitions; {verdict}.\n")
    print(f"{classes_title}:\n\n{classes_text}\n")
    print(engine_text)
    for title, text in sections:
        print(f"\n{title}:\n\n{text}")
    for error in errors:
        print(f"error: {error}")
    if documents:
        settings = f" ({options['--settings']})" if options["--settings"] else ""
        measured = (f"Measured on {machine_line(context)} Median of {repetitions} repetitions "
                    f"per figure{settings}, {context['date'][:10]}; {verdict}.")
        section_lines = []
        for title, text in sections:
            section_lines += [f"{title}:", "", text, ""]
        refresh(documents[0], "\n".join([
            measured, "", table, "", f"{classes_title}:", "", classes_text, "",
            "The engines on their own (`ri3zed_engines_bench`):", "",
            engine_text, ""] + section_lines + [
            "![Throughput against buffer size](throughput.png)"]))
        refresh(documents[1], "\n".join([
            summary_text(context, repetitions, main_verdict, apart), "",
            summary_table(runs, names), "",
            "![Throughput against buffer size](docs/throughput.png)"]),
            SUMMARY_START_MARKER, SUMMARY_END_MARKER)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
