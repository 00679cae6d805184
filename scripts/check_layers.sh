#!/usr/bin/env bash
# The layer check: reads every #include line of the core's sources (core/)
# and of the desktop program's (app/) and compares the two modules of each
# "core/..." or "app/..." include against the tree's table, core/LAYERS or
# app/LAYERS. A module is a folder below the tree (core/db/queries is the
# module db/queries of the core). Tests are left out of the layer rules (a
# test may set up its case with code from above), not out of the header rule.
#
# Fails, naming the file and line, when
#   - a module includes a module of a higher layer of its tree;
#   - modules of one layer include each other in a cycle;
#   - a source sits in a module the table does not place;
#   - the core includes the desktop program or the test support;
#   - a file outside app/platform/ (tests included) includes a header of GTK,
#     GDK, WebKitGTK, GIO, GLib, the app indicator or JavaScriptCore;
#   - the README's numbered list of a tree's layers is not its table.
# The program may include any module of the core.
#
# Usage: check_layers.sh [REPOSITORY_ROOT]   (default: this script's repository)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# check_tree TREE: the checks above for core/ or app/ against TREE/LAYERS.
check_tree() {
    local tree=$1
    [ -f "$tree/LAYERS" ] || { echo "check_layers: no $tree/LAYERS under $root" >&2; return 2; }
    # Every source first (one "=path" line each), then its #include lines.
    {
        find "$tree" \( -name '*.cpp' -o -name '*.hpp' \) -print | sort | sed 's/^/=/'
        find "$tree" \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z |
          xargs -0 -r grep -nH -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' /dev/null || true
    } | awk -v tree="$tree" -v table="$tree/LAYERS" '
function module_of(path,    m) {
    m = path
    sub(/^[^\/]*\//, "", m)
    if (m !~ /\//) return "."
    sub(/\/[^\/]*$/, "", m)
    return m
}
function is_test(path) { return path ~ /_(test|xtest)\.cpp$/ }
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
    # The toolkit headers that only the platform layer may include.
    toolkit = "^(gtk|gdk|gdk-pixbuf|gdkx|glib|glib-unix|glib-object|gobject|gmodule|gio|gio-unix" \
              "|webkit|webkit2|webkitdom|jsc|JavaScriptCore" \
              "|libayatana-appindicator|libayatana-appindicator3|libappindicator|libappindicator3" \
              "|ayatana-appindicator|appindicator)(/|\\.h$)"
}
/^=/ {
    # A source: its module must be placed (reported at the end unless one of
    # its include lines names it first).
    file = substr($0, 2)
    if (is_test(file)) next
    m = module_of(file)
    if (!(m in layer) && !(m in unplaced_file)) unplaced_file[m] = file
    next
}
{
    # file:line:#include "path" or <path>
    file = $0; sub(/:.*/, "", file)
    rest = substr($0, length(file) + 2)
    line = rest; sub(/:.*/, "", line)
    text = substr(rest, length(line) + 2)
    where = file ":" line
    if (text ~ /</) {
        header = text; sub(/^[^<]*</, "", header); sub(/>.*/, "", header); shown = "<" header ">"
    } else {
        header = text; sub(/^[^"]*"/, "", header); sub(/".*/, "", header); shown = "\"" header "\""
    }
    if (header ~ toolkit && file !~ /^app\/platform\//) {
        fail(where ": includes " shown ": only app/platform/ includes GTK, WebKitGTK, GIO, GLib, the app indicator or JavaScriptCore")
    }
    if (text ~ /</ || is_test(file)) next
    path = header
    if (tree == "core" && path ~ /^(app|tests)\//) { fail(where ": the core includes " path " from above it"); next }
    if (path !~ ("^" tree "/")) next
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
    for (m in unplaced_file) if (!(m in unplaced)) fail(unplaced_file[m] ": module " m " is not placed in " table)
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
    if (failed) { print "layer check failed: see " table > "/dev/stderr"; exit 1 }
}'
}

# check_readme TREE: the README's numbered list of TREE's layers (the items
# "  N. ..." of its bullet "- `TREE/`:") has the table's numbers, and item N
# names each module of layer N (as `module/`) and no module of another layer.
# A tree without a README.md is not judged.
check_readme() {
    local tree=$1
    [ -f README.md ] || return 0
    awk -v tree="$tree" -v table="$tree/LAYERS" '
function fail(message) { print "README.md: " message > "/dev/stderr"; failed = 1 }
FNR == NR {
    line = $0
    sub(/#.*/, "", line)
    n = split(line, field, " ")
    for (i = 2; i <= n; i++) { layer[field[i]] = field[1]; layers[field[1]] = 1 }
    next
}
/^- `/ { in_tree = index($0, "- `" tree "/`:") == 1; item = ""; next }
!in_tree { next }
/^  [0-9]+\. / { item = $1; sub(/\.$/, "", item); items[item] = 1; text[item] = $0; next }
/^$/ || /^  [^ ]/ { item = ""; next }
item != "" { text[item] = text[item] " " $0 }
END {
    for (l in layers) if (!(l in items)) fail("the list of " tree "/ has no item " l ". (layer " l " of " table ")")
    for (i in items) {
        if (!(i in layers)) fail("item " i ". of the list of " tree "/ is not a layer of " table)
        rest = text[i]
        while (match(rest, /`[^`]*\/`/)) {
            name = substr(rest, RSTART + 1, RLENGTH - 3)
            rest = substr(rest, RSTART + RLENGTH)
            if ((name in layer) && layer[name] != i)
                fail("item " i ". of the list of " tree "/ names " name "/, of layer " layer[name] " in " table)
        }
    }
    for (m in layer)
        if ((layer[m] in items) && index(text[layer[m]], "`" m "/`") == 0)
            fail("item " layer[m] ". of the list of " tree "/ does not name " m "/ (layer " layer[m] " of " table ")")
    exit failed
}' "$tree/LAYERS" README.md
}

status=0
for tree in core app; do
    check_tree "$tree" || { s=$?; [ "$s" -gt "$status" ] && status=$s; }
    check_readme "$tree" || { s=$?; [ "$s" -gt "$status" ] && status=$s; }
done
exit "$status"
