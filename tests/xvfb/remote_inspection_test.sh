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
  bash "$(dirname "$0")/explain_program.sh" "${pid:--}" "${out:-$work/out.0}"
  exit 1
}

# The bound on a start's first frame: about a second on a quiet machine.
first_frame_wait=120

# Whether a socket listens on the loopback port, as the kernel lists them
# (state 0A). Not a connection attempt: one to a port nothing listens on
# can connect to itself when the kernel picks that port as its source.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port=":$hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == port { found = 1 } END { exit !found }' \
    /proc/net/tcp
}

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
# arguments and waits for its page's first frame. Each start writes a file
# of its own: the background start truncating a shared one could come after
# the first look at it, which would then find the last start's frame.
starts=0
start() {
  starts=$((starts + 1))
  out="$work/out.$starts"
  : >"$out"
  env "$@" VANTRO_TEST_FIRST_FRAME=1 "$program" "--config=$work/profile/vantro.db" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 $((first_frame_wait * 10))); do
    if grep -q "^first frame " "$out"; then return 0; fi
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
# its own: an ordinary start listens on neither, test mode on each. A test
# mode start listens before its first frame (the second half shows it), so
# an ordinary start that has shown its first frame and the program's Warn
# line has made its choice: nothing is waited for after that.
for variable in WEBKIT_INSPECTOR_SERVER WEBKIT_INSPECTOR_HTTP_SERVER; do
  port=$(free_port) || fail "no free port"
  start "$variable=127.0.0.1:$port"
  if listening "$port"; then fail "an ordinary start listens for inspectors on $variable"; fi
  grep -q "$variable is ignored: remote inspection is for test mode only" "$out" || fail "no Warn line for $variable"
  if grep -q "automation session started" "$out"; then fail "an automation session started"; fi
  stop

  port=$(free_port) || fail "no free port"
  start VANTRO_TEST_MODE=1 "$variable=127.0.0.1:$port"
  listening "$port" || fail "test mode does not listen on $variable"
  stop
done

echo "PASS: an ordinary start serves no inspector; test mode still does"
