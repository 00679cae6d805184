#!/usr/bin/env bash
# The tray's "quit" (the application action app.quit, which its menu item
# activates) ends a running program with exit status 0. Runs inside
# run_under_xvfb.sh:  tray_quit_test.sh <path of the vantro program>
set -uo pipefail
program=$1
data="$XDG_DATA_HOME/com.vantro.desktop"
# Bounds, each far above a quiet machine's time: a start to its name on the
# bus or its set-up's log line (a second or two), a quit to the exit (the
# quit waits at most a second for the engine).
start_wait=120
quit_wait=30
fail() {
  echo "FAIL: $*"
  bash "$(dirname "$0")/explain_program.sh" "${pid:--}" "$data/logs/Vantro.log"
  exit 1
}
"$program" --hidden &
pid=$!
for _ in $(seq 1 $((start_wait * 10))); do
  if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
       --method org.freedesktop.DBus.NameHasOwner com.vantro.desktop 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.1
done
gdbus call --session --dest com.vantro.desktop --object-path /com/vantro/desktop \
  --method org.gtk.Actions.Activate quit '[]' '{}' >/dev/null 2>&1
# The call may lose its answer as the program exits at once; its status tells.
for _ in $(seq 1 $((quit_wait * 10))); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "the program still runs $quit_wait s after quit"
fi
wait "$pid"
status=$?
pid=
if [ "$status" -ne 0 ]; then
  fail "the program exited with $status after quit"
fi
# The log was flushed before the exit; data and log folders are private.
if ! grep -q "quit chosen from the tray" "$data/logs/Vantro.log"; then
  fail "the quit record is not in $data/logs/Vantro.log"
fi
for entry in "$data:700" "$data/logs:700" "$data/logs/Vantro.log:600" "$data/webview:700"; do
  path=${entry%:*}
  mode=$(stat -c %a "$path")
  if [ "$mode" != "${entry##*:}" ]; then
    fail "$path has mode $mode"
  fi
done
# SIGTERM from the session ends it the same way.
"$program" --hidden &
pid=$!
for _ in $(seq 1 $((start_wait * 10))); do
  if grep -q "local storage root" "$data/logs/Vantro.log" 2>/dev/null && \
     [ "$(grep -c "local storage root" "$data/logs/Vantro.log")" -ge 2 ]; then break; fi
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
if [ "$status" -ne 0 ] || ! grep -q "terminated by the session" "$data/logs/Vantro.log"; then
  fail "SIGTERM ended the program with $status, or its record is not in the log"
fi
echo "PASS: quit and SIGTERM ended the program with status 0 and flushed its log"
