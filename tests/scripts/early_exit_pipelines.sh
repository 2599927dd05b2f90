#!/usr/bin/env bash
# Every script runs under `set -o pipefail`. A pipeline that ends in a reader
# which stops early (grep -q at its first match, head) makes the writer die
# of SIGPIPE on its next write, so the pipeline fails at random, more often
# under load. This check lists such pipelines in scripts/, scripts/lib/ and
# .ci/; capture the writer's output first instead, or use find's -print -quit.
# Usage: early_exit_pipelines.sh SOURCE_DIR
set -euo pipefail
cd "$1"

early_reader='(^|[^|])\|[[:space:]]*((e|f)?grep([[:space:]]+-[[:alnum:]]+)*[[:space:]]+-[[:alnum:]]*q|head([[:space:]]|$))'
found=0
for script in scripts/* scripts/lib/* .ci/*; do
    [ -f "$script" ] || continue
    # Comment lines may describe the pattern; code may not use it.
    if hits=$(grep -nE "$early_reader" "$script" | grep -vE '^[0-9]+:[[:space:]]*#'); then
        echo "$hits" | sed "s|^|$script:|"
        found=1
    fi
done
if ((found)); then
    echo "pipelines above end in a reader that stops early; under pipefail they fail at random" >&2
    exit 1
fi
