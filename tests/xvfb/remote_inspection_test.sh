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

# Whether any socket, in any state, has the port as its own end: a
# connection's end or one waiting out its close takes it from a listener too.
in_use() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port=":$hex" 'FNR > 1 && substr($2, length($2) - 4) == port { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# A loopback port that no socket uses now, taken from outside the range the
# kernel gives connections as their own end: there, any connection on the
# machine (every test's clients) could take it before the program binds it.
free_port() {
  local low high first last port
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  if [ $((low - 20000)) -ge 1000 ]; then
    first=20000 last=$((low - 1))
  elif [ $((65535 - high)) -ge 1000 ]; then
    first=$((high + 1)) last=65535
  else
    first=20000 last=50000
  fi
  for _ in $(seq 1 50); do
    port=$((first + RANDOM % (last - first + 1)))
    if ! in_use "$port"; then echo "$port"; return 0; fi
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

  # Another test's program can still bind the port first: WebKit then says
  # so, and the start is made again on another port.
  for attempt in 1 2 3 4 5; do
    port=$(free_port) || fail "no free port"
    start VANTRO_TEST_MODE=1 "$variable=127.0.0.1:$port"
    if listening "$port"; then break; fi
    grep -q "127.0.0.1:$port: Address already in use" "$out" || fail "test mode does not listen on $variable"
    [ "$attempt" -lt 5 ] || fail "test mode found no port of its own for $variable"
    stop
  done
  stop
done

echo "PASS: an ordinary start serves no inspector; test mode still does"
