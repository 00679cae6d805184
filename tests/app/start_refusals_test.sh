#!/usr/bin/env bash
# Starts that end before the window: each exits non-zero with a message.
#   start_refusals_test.sh <path of the vantro program>
set -u
program=$1
failures=0
check() {  # <expected status> <expected text> <environment and arguments...>
  local expected_status=$1 expected_text=$2
  shift 2
  local out status
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$@" 2>&1)
  status=$?
  if [ "$status" -ne "$expected_status" ] || ! printf '%s' "$out" | grep -qF -- "$expected_text"; then
    echo "FAIL: $* -> status $status, output: $out"
    failures=$((failures + 1))
  fi
}
check 1 "no graphical display could be opened" "$program"
check 1 "no graphical display could be opened" "$program" --hidden "vantro://i#abc"
check 2 "--config needs the path of a database file" "$program" --config=
check 2 "--config needs the path of a database file, not \"/\"" "$program" --config /
[ "$failures" -eq 0 ] && echo "PASS"
exit "$failures"
