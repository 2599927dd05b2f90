#!/usr/bin/env python3
"""Turns ri3zed_dll_bench's runs (their output, as scripts/bench-windows keeps
it) into one table per processor class, with the 32-bit DLL's targets, and
with --update PERFORMANCE.md puts them between its bench-windows markers.

Usage: dll_report.py [--update PERFORMANCE.md] FLAVOUR NATIVE.txt [HIDDEN.txt]...

NATIVE.txt is the run as this machine; each HIDDEN.txt a run with extensions
hidden from CPUID. Each table is labelled with the class the run's own
"processor class:" line names (what the library's processor check saw in
that process), never with the class the run asked for; a run that saw this
machine's class hid nothing, and gets a line saying so in place of a table.
"""

import datetime
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from report import cpu_model, format_ns, markdown, refresh  # noqa: E402

START_MARKER = "<!-- bench-windows:start -->"
END_MARKER = "<!-- bench-windows:end -->"
# The DLL's time over OpenSSL's loop's, at most, by call and size.
TARGETS = {("DesEnc", "8 B"): 1.00, ("ZuEnc", "8 B"): 0.75, ("DesEnc", "64 B"): 0.75,
           ("ZuEnc", "64 B"): 0.75, ("DesEnc", "1 MiB"): 0.06, ("ZuEnc", "1 MiB"): 0.05}
CLASS_LINE = re.compile(r"^processor class: ([\w-]+): (.*?); the library's processor check sees "
                        r"(.*?)(?:; RI3ZED_HIDE_CPU=(\S+))?$")
ROW = re.compile(r"^(DesEnc|ZuEnc) (\d+ (?:B|KiB|MiB)) +([\d.]+) +([\d.]+) +([\d.]+)$")
REPETITIONS = re.compile(r"^\(medians of (\d+) repetitions")


def load(path):
    """The class line's fields (name, title, features, hidden) and the rows
    (call, size, DLL µs, loop µs, ratio) of one run; None for a run that
    printed no class or no figures."""
    seen, rows, repetitions = None, [], None
    with open(path, encoding="utf-8", errors="replace") as file:
        for line in file:
            line = line.rstrip("\r\n")
            if (found := CLASS_LINE.match(line)):
                seen = (found.group(1), found.group(2), found.group(3), found.group(4) or "")
            elif (found := ROW.match(line)):
                rows.append((found.group(1), found.group(2), float(found.group(3)),
                             float(found.group(4)), float(found.group(5))))
            elif (found := REPETITIONS.match(line)):
                repetitions = int(found.group(1))
    return (seen, rows, repetitions) if seen and rows else None


def table(rows):
    """The table of one run and the targets it missed."""
    header = ["Call", "Bytes", "DLL", "OpenSSL's loop", "× loop (target)"]
    cells, missed = [], []
    for call, size, ours, loop, ratio in rows:
        cell = f"{ratio:.3f}"
        target = TARGETS.get((call, size))
        if target is not None:
            held = ratio <= target
            if not held:
                missed.append(f"{call} at {size}: {ratio:.3f}× the loop")
            cell += f" (≤ {target:.2f} {'ok' if held else 'MISSED'})"
        cells.append([call, size, format_ns(ours * 1e3), format_ns(loop * 1e3), cell])
    return markdown(header, cells), missed


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True,
                              check=False).stdout.strip() or "Wine"
    except OSError:
        return "Wine"


def main():
    arguments = sys.argv[1:]
    document = None
    if arguments[:1] == ["--update"]:
        if len(arguments) < 2:
            sys.exit(__doc__)
        document, arguments = arguments[1], arguments[2:]
    if len(arguments) < 2:
        sys.exit(__doc__)
    flavour, paths = arguments[0], arguments[1:]
    runs = [(path, load(path)) for path in paths]
    if runs[0][1] is None:
        sys.exit(f"dll_report.py: {paths[0]} holds no processor class or no figures")
    native = runs[0][1][0][0]
    parts, notes = [], []
    for index, (path, run) in enumerate(runs):
        if run is None:
            notes.append(f"- {path}: no processor class or no figures (the run failed).")
            continue
        (name, title, features, hidden), rows, repetitions = run
        if index > 0 and name == native:
            notes.append(f"- The run with `RI3ZED_HIDE_CPU={hidden}` saw this machine's class "
                         f"(`{name}`): the extensions were not hidden here, so no table for it.")
            continue
        how = (f"this machine with `RI3ZED_HIDE_CPU={hidden}`, as the library's check saw it "
               f"({features})" if index > 0 else "this machine")
        text, missed = table(rows)
        verdict = ("every target held" if not missed
                   else "missed: " + "; ".join(missed))
        parts += [f"{title} (`{name}`): {how}; median of {repetitions} repetitions; {verdict}:",
                  "", text, ""]
    section = "\n".join(parts + notes).rstrip()
    print()
    print(section)
    if document:
        measured = (f"The {flavour} DLL in a Windows process under {wine_version()}, against "
                    f"OpenSSL's DES loop in the same process (Botan has no MinGW build here), "
                    f"measured on {cpu_model()}, {datetime.date.today().isoformat()}, with "
                    f"`scripts/bench-windows --update-docs`.")
        refresh(document, "\n".join([measured, "", section]), START_MARKER, END_MARKER)
    return 0


if __name__ == "__main__":
    sys.exit(main())
