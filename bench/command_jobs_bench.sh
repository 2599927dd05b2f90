#!/usr/bin/env bash
# Times the ri3zed command on one large file in the page cache written to
# /dev/null: des-enc and zu-dec with --jobs 1 and with a thread for each CPU
# of the set, against cat reading the same file. Every run is pinned to the
# same CPUs (taskset), the figure is the median of the timed runs after one
# warm-up run. Prints one line a command, tab-separated and easy to parse:
#
#   NAME<TAB>SECONDS (median wall time)<TAB>MB/s (10^6 bytes a second)
#
# NAME is "cat" or "COMMAND/jobs=N"; lines starting with # are remarks (the
# setup, and the speed-up of each command over --jobs 1).
#
# Usage: bench/command_jobs_bench.sh [RI3ZED]   (default: build/default/tools/ri3zed)
#   BENCH_JOBS_CPUS      the CPU list for taskset (default 0-7)
#   BENCH_JOBS_SIZE_MIB  the file's size in MiB (default 1024)
#   BENCH_JOBS_RUNS      timed runs per command (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

ri3zed=$(realpath "${1:-build/default/tools/ri3zed}")
cpus=${BENCH_JOBS_CPUS:-0-7}
size_mib=${BENCH_JOBS_SIZE_MIB:-1024}
runs=${BENCH_JOBS_RUNS:-5}
[ -x "$ri3zed" ] || { echo "command_jobs_bench: no command at $ri3zed (build it first)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "command_jobs_bench: taskset is needed (util-linux)" >&2; exit 2; }

# The number of CPUs in the list, which the parallel runs ask for.
jobs=$(taskset -c "$cpus" nproc)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data
bytes=$((size_mib * 1024 * 1024))
head -c "$bytes" /dev/urandom >"$data"
# Keys for the run only, in files of mode 0600 that the trap removes; never
# on the command line or the screen.
(umask 077 && openssl rand -hex 8 >"$work/des.key")
"$ri3zed" keys new -o "$work/bench.keys" >/dev/null
cat "$data" >/dev/null  # into the page cache

# Wall seconds of one run of the command in "$@", output to /dev/null.
seconds_of_run() {
    local start end
    start=$EPOCHREALTIME
    taskset -c "$cpus" "$@" >/dev/null
    end=$EPOCHREALTIME
    awk -v start="$start" -v end="$end" 'BEGIN { printf "%.6f\n", end - start }'
}

# Prints NAME, the median of the timed runs and the rate; remembers the
# median in median_seconds.
measure() {
    local name=$1
    shift
    seconds_of_run "$@" >/dev/null  # warm-up
    local times=()
    for ((run = 0; run < runs; run++)); do times+=("$(seconds_of_run "$@")"); done
    median_seconds=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 }
        END { if (NR % 2) print t[(NR + 1) / 2]; else print (t[NR / 2] + t[NR / 2 + 1]) / 2 }')
    awk -v name="$name" -v s="$median_seconds" -v b="$bytes" \
        'BEGIN { printf "%s\t%.3f\t%.1f\n", name, s, b / s / 1e6 }'
}

echo "# ${size_mib} MiB in the page cache to /dev/null, CPUs $cpus ($jobs), median of $runs runs"
measure cat cat "$data"
for command in des-enc zu-dec; do
    case $command in
        des-*) keys=(--key-file "$work/des.key") ;;
        zu-*) keys=(--index 5 --keys "$work/bench.keys") ;;
    esac
    measure "$command/jobs=1" "$ri3zed" "$command" "${keys[@]}" --jobs 1 -i "$data"
    single=$median_seconds
    measure "$command/jobs=$jobs" "$ri3zed" "$command" "${keys[@]}" --jobs "$jobs" -i "$data"
    awk -v c="$command" -v j="$jobs" -v a="$single" -v b="$median_seconds" \
        'BEGIN { printf "# %s: --jobs %s is %.2fx --jobs 1\n", c, j, a / b }'
done
