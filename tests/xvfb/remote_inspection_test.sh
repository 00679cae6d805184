#!/usr/bin/env bash
# No remote inspection outside test mode. Runs inside run_under_xvfb.sh:
#   remote_inspection_test.sh <path of the vantro program>
# An ordinary start with WEBKIT_INSPECTOR_SERVER or
# WEBKIT_INSPECTOR_HTTP_SERVER set shows its page and does not listen on the
# address, so no inspector or automation session can open; a start in test
# mode with the same variable does listen (the end-to-end tests attach
# through it), which shows that the probe sees a server when there is one.
set -uo pipefail
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vantro-inspection.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- the program's output:"
  cat "$work/out" 2>/dev/null
  exit 1
}

# Whether something accepts a connection on the loopback port.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A loopback port that nothing listens on now.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 30000))
    if ! listening "$port"; then echo "$port"; return 0; fi
  done
  return 1
}

# Starts the program with the extra environment given as NAME=value
# arguments and waits for its page's first frame.
start() {
  env "$@" VANTRO_TEST_FIRST_FRAME=1 "$program" "--config=$work/profile/vantro.db" >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    if grep -q "^first frame " "$work/out"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then fail "the program ended before its page showed"; fi
    sleep 0.1
  done
  fail "the page never showed"
}

stop() {
  kill -TERM "$pid"
  wait "$pid"
  pid=
}

# WebKit serves one inspector per process, so each variable gets a start of
# its own: an ordinary start listens on neither, test mode on each.
for variable in WEBKIT_INSPECTOR_SERVER WEBKIT_INSPECTOR_HTTP_SERVER; do
  port=$(free_port) || fail "no free port"
  start "$variable=127.0.0.1:$port"
  # Still nothing a moment after the page showed.
  for _ in 1 2 3 4; do
    if listening "$port"; then fail "an ordinary start listens for inspectors on $variable"; fi
    sleep 0.5
  done
  grep -q "$variable is ignored: remote inspection is for test mode only" "$work/out" || fail "no Warn line for $variable"
  if grep -q "automation session started" "$work/out"; then fail "an automation session started"; fi
  stop

  port=$(free_port) || fail "no free port"
  start VANTRO_TEST_MODE=1 "$variable=127.0.0.1:$port"
  listening "$port" || fail "test mode does not listen on $variable"
  stop
done

echo "PASS: an ordinary start serves no inspector; test mode still does"
