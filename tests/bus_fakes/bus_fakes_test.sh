#!/usr/bin/env bash
# vantro_bus_fakes on a private session bus (run inside run_under_xvfb.sh):
#   bus_fakes_test.sh <path of vantro_bus_fakes>
# It owns both names, records ShowItems as JSON lines before answering,
# lists registered tray items, refuses to start twice on one bus, and ends
# with status 0 when its standard input closes.
set -uo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
record="$dir/file-manager.jsonl"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The bound on the fakes owning their names: milliseconds on a quiet machine.
ready_wait=60
coproc FAKES { exec "$tool" --record "$record"; }
fakes_pid=$FAKES_PID
if ! read -r -t "$ready_wait" -u "${FAKES[0]}" line || [ "$line" != "ready" ]; then
  echo "FAIL: no ready line (got '${line:-}')"
  kill "$fakes_pid" 2>/dev/null
  exit 1
fi
[ -f "$record" ] && [ ! -s "$record" ] || fail "the record file is not there empty before any call"

for name in org.kde.StatusNotifierWatcher org.freedesktop.FileManager1; do
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$name" | grep -q true || fail "$name is not owned"
done

# Each call is one line, written before the caller has its answer; a URI with
# a quote and a non-ASCII start-up id survive as JSON.
fm() {
  gdbus call --session --dest org.freedesktop.FileManager1 --object-path /org/freedesktop/FileManager1 \
    --method "org.freedesktop.FileManager1.$1" "$2" "$3"
}
fm ShowItems "['file:///tmp/a%20b/Vantro.log', 'file:///tmp/\"q\"']" 'start-é' >/dev/null || fail "ShowItems failed"
expected1='{"startup_id":"start-é","uris":["file:///tmp/a%20b/Vantro.log","file:///tmp/\"q\""]}'
[ "$(sed -n 1p "$record")" = "$expected1" ] || fail "first line: $(sed -n 1p "$record")"
fm ShowItems "@as []" '' >/dev/null || fail "ShowItems with no URIs failed"
[ "$(sed -n 2p "$record")" = '{"startup_id":"","uris":[]}' ] || fail "second line: $(sed -n 2p "$record")"
# What the fake does not model is an error, never a silent success.
fm ShowFolders "['file:///tmp']" '' >/dev/null 2>&1 && fail "ShowFolders answered as if done"
[ "$(wc -l <"$record")" -eq 2 ] || fail "the record has $(wc -l <"$record") lines, not 2"

# A tray item registers by path (on the caller's connection) or by bus name.
watcher() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "$@"
}
watcher --method org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem /org/ayatana/NotificationItem/x >/dev/null \
  || fail "RegisterStatusNotifierItem by path failed"
watcher --method org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem org.example.Item >/dev/null \
  || fail "RegisterStatusNotifierItem by name failed"
items=$(watcher --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems)
echo "$items" | grep -Eq "':1\.[0-9]+/org/ayatana/NotificationItem/x'" || fail "item by path not listed: $items"
echo "$items" | grep -q "'org.example.Item/StatusNotifierItem'" || fail "item by name not listed: $items"
watcher --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
  | grep -q true || fail "no host said to be registered"

# A second one on the same bus cannot own the names: it says so and fails.
if second=$("$tool" --record "$dir/second.jsonl" </dev/null 2>&1); then
  fail "a second instance started: $second"
else
  echo "$second" | grep -q "cannot own" || fail "the second instance said: $second"
fi
"$tool" >/dev/null 2>&1 </dev/null && fail "started without --record"

# Closing its standard input ends it, with status 0, and frees the names.
fakes_stdin=${FAKES[1]}
exec {fakes_stdin}>&-
wait "$fakes_pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after stdin closed"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.freedesktop.FileManager1 | grep -q false \
  || fail "org.freedesktop.FileManager1 is still owned"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
