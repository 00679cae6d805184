#!/usr/bin/env bash
# The bindings' drift check must fail on files that lag the program's tables,
# naming what lags, and must judge the files as they are without writing them.
#   drift_check_test.sh <vantro_bridge_gen> <committed bridge folder>
set -euo pipefail
gen="$1"
committed="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "drift_check_test: $*" >&2; exit 1; }

stale_folder() {
  rm -rf "$work/stale"
  mkdir "$work/stale"
  cp "$committed/commands.ts" "$committed/forms.ts" "$work/stale/"
}

# Fails the check on the stale folder, which must name $1 and stay as it was.
expect_drift() {
  cp -r "$work/stale" "$work/stale.before"
  if "$gen" --check "$work/stale" "$work/fresh" 2> "$work/err"; then
    fail "the check passed files without $1"
  fi
  grep -q "drifted: .*\b$1\b" "$work/err" || fail "the check did not name $1: $(cat "$work/err")"
  grep -q "make bindings" "$work/err" || fail "the check did not say how to mend it: $(cat "$work/err")"
  diff -r "$work/stale" "$work/stale.before" > /dev/null || fail "the check wrote the files it judges"
  rm -rf "$work/stale.before"
}

# The committed commands less the part of their first command: what a tree
# looks like when a command was added to the table and the bindings not
# written.
stale_folder
dropped="$(grep -m1 -o '^// command: [a-z_]*' "$committed/commands.ts" | cut -d' ' -f3)"
[ -n "$dropped" ] || fail "no command part in $committed/commands.ts"
awk -v name="$dropped" '
  $0 == "// command: " name { skipping = 1; next }
  skipping && /^\/\/ (command: |The page events)/ { skipping = 0 }
  !skipping' "$committed/commands.ts" > "$work/stale/commands.ts"
expect_drift "$dropped"
grep -q "^// command: $dropped\$" "$work/fresh/commands.ts" || fail "the fresh copy lacks $dropped"

# The committed forms less the first field of their first record: what a tree
# looks like when a field was added to a record's table on the program's side
# and the page's type was not written again.
stale_folder
form="$(grep -m1 -o '^export interface [A-Za-z]*' "$committed/forms.ts" | cut -d' ' -f3)"
[ -n "$form" ] || fail "no record in $committed/forms.ts"
awk -v name="$form" '
  $0 == "export interface " name " {" { inside = 1; print; next }
  inside && !dropped && /^  / { dropped = 1; next }
  { print }' "$committed/forms.ts" > "$work/stale/forms.ts"
expect_drift "$form"

# The fresh copies are what the tables give, so they pass.
"$gen" --check "$work/fresh" "$work/fresh-again" || fail "the check refused its own fresh copies"
echo "drift_check_test: stale files fail, naming $dropped and $form; the fresh copies pass"
