#!/usr/bin/env bash
# The bindings' drift check must fail on a file that lags the command table,
# and must judge the file as it is without writing it.
#   drift_check_test.sh <vantro_bridge_gen> <committed commands.ts>
set -euo pipefail
gen="$1"
committed="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "drift_check_test: $*" >&2; exit 1; }

# The committed file less the part of its first command: what a tree looks
# like when a command was added to the table and the bindings not written.
dropped="$(grep -m1 -o '^// command: [a-z_]*' "$committed" | cut -d' ' -f3)"
[ -n "$dropped" ] || fail "no command part in $committed"
awk -v name="$dropped" '
  $0 == "// command: " name { skipping = 1; next }
  skipping && /^\/\/ (command: |The page events)/ { skipping = 0 }
  !skipping' "$committed" > "$work/stale.ts"
cp "$work/stale.ts" "$work/stale.before"

if "$gen" --check "$work/stale.ts" "$work/fresh.ts" 2> "$work/err"; then
  fail "the check passed a file without the command $dropped"
fi
grep -q "drifted: .*$dropped" "$work/err" || fail "the check did not name $dropped: $(cat "$work/err")"
cmp -s "$work/stale.ts" "$work/stale.before" || fail "the check wrote the file it judges"
grep -q "^// command: $dropped\$" "$work/fresh.ts" || fail "the fresh copy lacks $dropped"

# The fresh copy is what the table gives, so it passes.
"$gen" --check "$work/fresh.ts" "$work/fresh-again.ts" || fail "the check refused its own fresh copy"
echo "drift_check_test: a stale file fails, naming $dropped; the fresh copy passes"
