#!/bin/sh
# Runs COMMAND with its standard output appended to FILE, as `COMMAND >> FILE`
# in a POSIX shell. Files stop growing at 32 MiB, so that a command that
# appends to a file without end is stopped (SIGXFSZ) before it fills the disk.
# Usage: append_standard_output.sh FILE COMMAND [ARGUMENT...]
set -eu
file=$1
shift
ulimit -f 65536
exec "$@" >>"$file"
