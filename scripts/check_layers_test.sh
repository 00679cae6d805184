#!/usr/bin/env bash
# Self-test of check_layers.sh on small trees: a clean one passes; an upward
# include, a same-layer cycle and an unplaced module each fail, naming the
# file and line.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME: a fresh tree with layers 0 {low}, 1 {mid other}, 2 {high}.
tree() {
    local t="$work/$1"
    mkdir -p "$t/core/low" "$t/core/mid" "$t/core/other" "$t/core/high"
    printf '0 low\n1 mid other  # comment\n2 high\n' > "$t/core/LAYERS"
    printf '#pragma once\n' > "$t/core/low/a.hpp"
    printf '#include "core/low/a.hpp"\n#include <vector>\n' > "$t/core/mid/b.hpp"
    printf '#include "core/mid/b.hpp"\n' > "$t/core/other/c.hpp"
    printf '#include "core/other/c.hpp"\n#include "core/low/a.hpp"\n' > "$t/core/high/d.cpp"
    # a test may include from above
    printf '#include "core/high/d.hpp"\n' > "$t/core/low/a_test.cpp"
    echo "$t"
}

# expect NAME STATUS PATTERN: runs the check on tree NAME, wants the exit
# status and (for a failure) PATTERN in its message.
expect() {
    local out status=0
    out=$("$check" "$work/$1" 2>&1) || status=$?
    if [ "$status" -ne "$2" ] || { [ -n "$3" ] && ! grep -q -- "$3" <<<"$out"; }; then
        echo "FAIL $1: status $status, wanted $2 with '$3'; output:"; echo "$out"; failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

tree clean >/dev/null
expect clean 0 ""

t=$(tree upward)
printf '#pragma once\n\n#include "core/high/d.hpp"\n' > "$t/core/low/a.hpp"
expect upward 1 "core/low/a.hpp:3: low (layer 0) includes core/high/d.hpp of high (layer 2)"

t=$(tree cycle)
printf '#include "core/other/c.hpp"\n' >> "$t/core/mid/b.hpp"
expect cycle 1 "core/mid/b.hpp:3: mid includes core/other/c.hpp (a cycle among modules of layer 1)"

t=$(tree unplaced)
mkdir -p "$t/core/stray"
printf '#include "core/low/a.hpp"\n' > "$t/core/stray/e.cpp"
expect unplaced 1 "core/stray/e.cpp:1: module stray is not placed"

t=$(tree app)
printf '#include "app/shell.hpp"\n' >> "$t/core/high/d.cpp"
expect app 1 "core/high/d.cpp:3: the core includes app/shell.hpp"

[ "$failures" -eq 0 ]
