#!/usr/bin/env bash
# One program per database, with two real starts on two session buses. Runs
# inside run_under_xvfb.sh:  one_program_per_database_test.sh <path of the vantro program>
# - a second start on the same bus hands its link to the running program and
#   ends with 0, as the single-instance rule has it;
# - a second start on a private bus of its own (another session of the same
#   user, same data folder) ends with a non-zero code and says why, before it
#   opens the database;
# - so does one on a bus of its own whose --config names the same database,
#   from a data folder of its own;
# - so do starts whose --config names the database by another name: a
#   symbolic link to it, one to its folder, a hard link (one file, one lock);
# - so does a start on another database moved over the name while the first
#   program runs (the name's -wal and -shm are still the first program's);
# - once the first program has ended, a start on another bus runs.
set -uo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vantro-one-per-db.XXXXXX")
# The longest wait for a start to reach a line or to end, on a loaded
# machine; a quiet one needs about a second.
budget_s=60
first=
cleanup() {
  if [ -n "$first" ] && kill -0 "$first" 2>/dev/null; then kill -KILL "$first"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for out in "$work"/*.out; do
    [ -e "$out" ] || continue
    echo "--- $(basename "$out"):"
    cat "$out"
  done
  exit 1
}

# Waits until the command succeeds, at most budget_s.
wait_for() {
  local until=$((SECONDS + budget_s))
  until "$@"; do
    if [ "$SECONDS" -ge "$until" ]; then return 1; fi
    sleep 0.1
  done
}

has_line() { grep -q -- "$2" "$work/$1.out" 2>/dev/null; }
running() { kill -0 "$1" 2>/dev/null; }
ended() { ! running "$1"; }

database="$XDG_DATA_HOME/com.vantro.desktop/vantro.db"
refusal="another Vantro program is running on the database $database"

# A start from a profile of its own whose --config names `name`, with its
# output in `out`.out, must end non-zero, say that another program runs on
# `name` and not open the database: refused_start OUT NAME WHAT
refused_start() {
  local out=$1 name=$2 what=$3
  XDG_DATA_HOME="$work/other/data" timeout "$budget_s" dbus-run-session -- \
    "$program" --hidden --config "$name" >"$work/$out.out" 2>&1
  local status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a start $what ended with $status"
  has_line "$out" "another Vantro program is running on the database $name" ||
    fail "a start $what did not say why it ended"
  ! has_line "$out" "db version" || fail "a start $what opened the database"
}

# The first program: it opened the database once its storage root is logged.
"$program" --hidden >"$work/first.out" 2>&1 &
first=$!
wait_for has_line first "local storage root" || fail "the first program did not start"

# A second start on the same bus: the link goes to the first, the start ends with 0.
timeout "$budget_s" "$program" "vantro://i#Abc_1" >"$work/same-bus.out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "a second start on the same bus ended with $status"
running "$first" || fail "the first program ended"

# The same user's other session: the same data folder, a bus of its own.
timeout "$budget_s" dbus-run-session -- "$program" --hidden >"$work/other-session.out" 2>&1
status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "a start in another session ended with $status"
has_line other-session "$refusal" || fail "a start in another session did not say why it ended"
! has_line other-session "db version" || fail "a start in another session opened the database"

# A profile of its own whose --config names the same database.
mkdir -p "$work/other/data"
refused_start other-config "$database" "with --config on the same database"
running "$first" || fail "the first program ended"

# Other names of the same database file, each from a profile of its own.
ln -s "$database" "$work/symlink.db"
ln -s "$(dirname "$database")" "$work/folder"
ln "$database" "$work/hardlink.db"
for name in "$work/symlink.db" "$work/folder/vantro.db" "$work/hardlink.db"; do
  refused_start "other-name-$(basename "$(dirname "$name")")-$(basename "$name")" "$name" "with --config $name"
done
running "$first" || fail "the first program ended"

# Another database moved over the name (rename(2)) while the first program
# runs: the name now holds a new file, whose own lock is free, but SQLite
# finds the -wal and -shm by the name, and they are still the first
# program's. A start on the name meets the first program's lock on them.
: >"$database.moved-in"
mv -f "$database.moved-in" "$database"
refused_start moved-in "$database" "on a database moved over the name"
running "$first" || fail "the first program ended"

# The first program ends: its lock goes with it, and a start elsewhere runs.
kill -TERM "$first"
wait "$first"
first=
# The program writes its own process id first, so that it alone is ended.
dbus-run-session -- bash -c 'echo $$ >"$1"; exec "$2" --hidden' bash "$work/after.pid" "$program" \
  >"$work/after.out" 2>&1 &
after=$!
wait_for has_line after "local storage root" || fail "a start after the first program ended did not run"
kill -TERM "$(cat "$work/after.pid")"
# dbus-run-session ends with the program it runs.
wait_for ended "$after" || fail "the last start did not end"
wait "$after"
status=$?
[ "$status" -eq 0 ] || fail "the last start ended with $status"
echo "PASS: one program per database, a second start on the same bus hands over"
