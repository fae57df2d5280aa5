#!/usr/bin/env bash
# Lists which source folder includes which (from `#include "folder/..."` lines under src/) and fails
# when the folders include each other in a cycle. Prints the edges with -v.
set -euo pipefail
cd "$(dirname "$0")/.."

edges=$(
    for dir in src/*/; do
        from=$(basename "$dir")
        grep -ho '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "$dir"* 2>/dev/null |
            sed 's/.*"\([^"/]*\)\/$/\1/' | sort -u |
            while read -r to; do
                if [ "$to" != "$from" ] && [ -d "src/$to" ]; then echo "$from $to"; fi
            done
    done
)
# Folders without an edge still count, so each is listed with itself.
nodes=$(for dir in src/*/; do b=$(basename "$dir"); echo "$b $b"; done)

if [ "${1:-}" = "-v" ]; then
    echo "$edges" | sed 's/ / -> /'
fi
if ! out=$(printf '%s\n%s\n' "$edges" "$nodes" | tsort 2>&1 >/dev/null) || [ -n "$out" ]; then
    echo "check-layers: source folders include each other in a cycle:" >&2
    echo "$out" | sed 's/^tsort: //; s/^-: //; s/^/  /' >&2
    exit 1
fi
echo "check-layers: no include cycle between source folders"
