#!/usr/bin/env bash
# The layer check of the core: reads every `#include "core/..."` line of the
# core's own sources (tests excluded: a test may set up its case with code
# from above) and compares the two modules against the table core/LAYERS.
# A module is a folder below core/ (core/db/queries is the module db/queries).
#
# Fails, naming the file and line, when
#   - a module includes a module of a higher layer;
#   - modules of one layer include each other in a cycle;
#   - a source sits in a module the table does not place;
#   - the core includes the desktop program or the test support.
#
# Usage: check_layers.sh [REPOSITORY_ROOT]   (default: this script's repository)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
[ -f core/LAYERS ] || { echo "check_layers: no core/LAYERS under $root" >&2; exit 2; }

find core \( -name '*.cpp' -o -name '*.hpp' \) ! -name '*_test.cpp' -print0 | sort -z |
  xargs -0 -r grep -nH -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' /dev/null |
  awk -v table=core/LAYERS '
function module_of(path,    m) {
    m = path
    sub(/^core\//, "", m)
    if (m !~ /\//) return "."
    sub(/\/[^\/]*$/, "", m)
    return m
}
function fail(text) { print text > "/dev/stderr"; failed = 1 }
BEGIN {
    while ((getline row < table) > 0) {
        sub(/#.*/, "", row)
        n = split(row, f, /[[:space:]]+/)
        first = 0
        for (i = 1; i <= n; i++) {
            if (f[i] == "") continue
            if (!first) { first = 1; level = f[i]
                if (level !~ /^[0-9]+$/) { fail(table ": not a layer number: " level); break }
                continue }
            if (f[i] in layer) fail(table ": module " f[i] " placed twice")
            layer[f[i]] = level + 0
        }
    }
    close(table)
}
{
    # file:line:#include "path"
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    path = rest; sub(/^[^"]*"/, "", path); sub(/".*/, "", path)
    where = file ":" line
    if (path ~ /^(app|tests)\//) { fail(where ": the core includes " path " from above it"); next }
    if (path !~ /^core\//) next
    from = module_of(file); to = module_of(path)
    if (!(from in layer)) { if (!(from in unplaced)) fail(where ": module " from " is not placed in " table); unplaced[from] = 1; next }
    if (!(to in layer)) { fail(where ": includes " path " of module " to ", not placed in " table); next }
    if (from == to) next
    if (layer[to] > layer[from]) {
        fail(where ": " from " (layer " layer[from] ") includes " path " of " to " (layer " layer[to] ")")
    } else if (layer[to] == layer[from]) {
        key = from SUBSEP to
        if (!(key in edge)) edge[key] = where ": " from " includes " path
        out[from] = out[from] " " to
    }
}
END {
    # Peel off modules whose same-layer includes all lead to peeled modules;
    # what cannot be peeled lies on or behind a cycle.
    for (m in out) alive[m] = 1
    do {
        changed = 0
        for (m in alive) {
            k = split(out[m], targets, " ")
            blocked = 0
            for (i = 1; i <= k; i++) if (targets[i] in alive) { blocked = 1; break }
            if (!blocked) { delete alive[m]; changed = 1 }
        }
    } while (changed)
    for (key in edge) {
        split(key, pair, SUBSEP)
        if ((pair[1] in alive) && (pair[2] in alive)) fail(edge[key] " (a cycle among modules of layer " layer[pair[1]] ")")
    }
    if (failed) { print "layer check failed: see core/LAYERS" > "/dev/stderr"; exit 1 }
}'
