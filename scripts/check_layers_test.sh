#!/usr/bin/env bash
# Self-test of check_layers.sh on small trees: a clean one passes; each kind
# of violation, planted in the core or in the program, fails naming the file
# and line.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME: a fresh tree. The core has layers 0 {low}, 1 {mid other},
# 2 {high}; the program 0 {bottom}, 1 {middle platform}, 2 {top}.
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

    mkdir -p "$t/app/bottom" "$t/app/middle" "$t/app/platform" "$t/app/top"
    printf '# the program\n0 bottom\n1 middle platform\n2 top\n' > "$t/app/LAYERS"
    # the program may include any module of the core, high or low
    printf '#pragma once\n#include "core/high/d.hpp"\n#include <gtest/gtest.h>\n' > "$t/app/bottom/e.hpp"
    printf '#include "app/bottom/e.hpp"\n#include "app/platform/g.hpp"\n#include "core/low/a.hpp"\n#include <sys/stat.h>\n' > "$t/app/middle/f.cpp"
    printf '#include "app/bottom/e.hpp"\n#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n' > "$t/app/platform/g.cpp"
    printf '#include "app/platform/g.hpp"\n#include "app/middle/f.hpp"\n' > "$t/app/top/h.cpp"
    # a test may include from above, a platform test GTK
    printf '#include "app/top/h.hpp"\n' > "$t/app/bottom/e_test.cpp"
    printf '#include "app/platform/g.hpp"\n#include <gtk/gtk.h>\n' > "$t/app/platform/g_xtest.cpp"
    # the README's lists of the layers
    cat > "$t/README.md" <<'README'
- `core/`: the core, lowest first:
  0. the bottom `low/`;
  1. `mid/` and beside it
     `other/`;
  2. `high/`.

  Not an item: `low/` again.
- `app/`: the program:
  0. `bottom/`;
  1. `middle/`, `platform/`;
  2. `top/`.
README
    echo "$t"
}

# expect NAME STATUS PATTERN: runs the check on tree NAME, wants the exit
# status and (for a failure) PATTERN in its message.
expect() {
    local out status=0
    out=$("$check" "$work/$1" 2>&1) || status=$?
    if [ "$status" -ne "$2" ] || { [ -n "$3" ] && ! grep -qF -- "$3" <<<"$out"; }; then
        echo "FAIL $1: status $status, wanted $2 with '$3'; output:"; echo "$out"; failures=$((failures + 1))
    else
        echo "ok   $1"
    fi
}

tree clean >/dev/null
expect clean 0 ""

# Planted violations, one a row: name | file (below the tree) | the line
# appended to it | the message wanted.
while IFS='|' read -r name file line message; do
    [ -n "$name" ] || continue
    t=$(tree "$name")
    mkdir -p "$(dirname "$t/$file")"
    printf '%s\n' "$line" >> "$t/$file"
    expect "$name" 1 "$message"
done <<'CASES'
core_upward|core/low/a.hpp|#include "core/high/d.hpp"|core/low/a.hpp:2: low (layer 0) includes core/high/d.hpp of high (layer 2)
core_cycle|core/mid/b.hpp|#include "core/other/c.hpp"|core/mid/b.hpp:3: mid includes core/other/c.hpp (a cycle among modules of layer 1)
core_unplaced|core/stray/e.cpp|#include "core/low/a.hpp"|core/stray/e.cpp:1: module stray is not placed in core/LAYERS
core_unplaced_without_includes|core/stray/e.cpp|int e();|core/stray/e.cpp: module stray is not placed in core/LAYERS
core_includes_app|core/high/d.cpp|#include "app/shell.hpp"|core/high/d.cpp:3: the core includes app/shell.hpp
core_includes_tests|core/mid/b.hpp|#include "tests/support/x.hpp"|core/mid/b.hpp:3: the core includes tests/support/x.hpp
core_includes_glib|core/low/a.hpp|#include <glib.h>|core/low/a.hpp:2: includes <glib.h>: only app/platform/
app_upward|app/bottom/e.hpp|#include "app/middle/f.hpp"|app/bottom/e.hpp:4: bottom (layer 0) includes app/middle/f.hpp of middle (layer 1)
app_upward_two_layers|app/middle/f.cpp|  #  include "app/top/h.hpp"|app/middle/f.cpp:5: middle (layer 1) includes app/top/h.hpp of top (layer 2)
app_cycle|app/platform/g.cpp|#include "app/middle/f.hpp"|app/platform/g.cpp:4: platform includes app/middle/f.hpp (a cycle among modules of layer 1)
app_unplaced|app/stray/s.cpp|#include "app/bottom/e.hpp"|app/stray/s.cpp:1: module stray is not placed in app/LAYERS
app_unplaced_without_includes|app/stray/s.cpp|int s();|app/stray/s.cpp: module stray is not placed in app/LAYERS
app_unplaced_root|app/main.cpp|#include "app/top/h.hpp"|app/main.cpp:1: module . is not placed in app/LAYERS
app_includes_unplaced|app/top/h.cpp|#include "app/stray/s.hpp"|app/top/h.cpp:3: includes app/stray/s.hpp of module stray, not placed in app/LAYERS
gtk_outside_platform|app/middle/f.cpp|#include <gtk/gtk.h>|app/middle/f.cpp:5: includes <gtk/gtk.h>: only app/platform/
gdk_outside_platform|app/top/h.cpp|#include <gdk/gdkx.h>|app/top/h.cpp:3: includes <gdk/gdkx.h>: only app/platform/
webkit_outside_platform|app/top/h.cpp|#include <webkit2/webkit2.h>|app/top/h.cpp:3: includes <webkit2/webkit2.h>: only app/platform/
gio_outside_platform|app/bottom/e.hpp|#include <gio/gio.h>|app/bottom/e.hpp:4: includes <gio/gio.h>: only app/platform/
glib_unix_outside_platform|app/bottom/e.hpp|#include <glib-unix.h>|app/bottom/e.hpp:4: includes <glib-unix.h>: only app/platform/
glib_quoted_outside_platform|app/bottom/e.hpp|#include "glib.h"|app/bottom/e.hpp:4: includes "glib.h": only app/platform/
appindicator_outside_platform|app/middle/f.cpp|#include <libayatana-appindicator/app-indicator.h>|app/middle/f.cpp:5: includes <libayatana-appindicator/app-indicator.h>: only app/platform/
jsc_outside_platform|app/middle/f.cpp|#include <jsc/jsc.h>|app/middle/f.cpp:5: includes <jsc/jsc.h>: only app/platform/
javascriptcore_outside_platform|app/middle/f.cpp|#include <JavaScriptCore/JavaScript.h>|app/middle/f.cpp:5: includes <JavaScriptCore/JavaScript.h>: only app/platform/
gtk_in_a_test_outside_platform|app/middle/f_xtest.cpp|#include <gtk/gtk.h>|app/middle/f_xtest.cpp:1: includes <gtk/gtk.h>: only app/platform/
CASES

# The README's lists out of step with the tables: name | sed edit of README.md | the message wanted.
while IFS='|' read -r name edit message; do
    [ -n "$name" ] || continue
    t=$(tree "$name")
    sed -i "$edit" "$t/README.md"
    expect "$name" 1 "$message"
done <<'CASES'
readme_module_missing|s/ and beside it$//; /`other\/`;/d|item 1. of the list of core/ does not name other/
readme_module_in_another_item|s/`top\/`/`top\/`, `bottom\/`/|item 2. of the list of app/ names bottom/, of layer 0 in app/LAYERS
readme_item_missing|/2. `high/d|the list of core/ has no item 2.
readme_item_not_a_layer|s/^  2. `top\/`.$/  2. `top\/`;\n  3. more./|item 3. of the list of app/ is not a layer of app/LAYERS
CASES

# A tree without the program's table is refused.
t=$(tree no_app_table)
rm "$t/app/LAYERS"
expect no_app_table 2 "no app/LAYERS"

[ "$failures" -eq 0 ]
