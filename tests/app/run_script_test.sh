#!/usr/bin/env bash
# scripts/run (make run) in a build without a service address, on a virtual
# display (run_under_xvfb.sh):
#   run_script_test.sh <vantro program> <vantro_fake_service program> <source folder>
# Two profiles share one fake service on loopback, each program is pointed at
# it through its profile's init.sql, a sign-in code mailed by the fake is
# printed in both terminals and by --outbox, a profile runs once at a time,
# the fake outlives the first program and ends with the last, the next
# start gets a fresh fake with fresh profiles, the first lines say how the
# program ends where no tray host runs, and Ctrl+C in the terminal of
# `make run` ends the program and the fake with no failure line from make.
set -uo pipefail
program=$1
fake=$2
run="$3/scripts/run"
work=$(mktemp -d "${TMPDIR:-/tmp}/vantro-run.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  pkill -TERM -f -- "--config=$work/build/run/profiles/" 2>/dev/null
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  local profile pid
  for profile in a b; do
    pid=$(program_pid "$profile")
    bash "$(dirname "$0")/../xvfb/explain_program.sh" "${pid:--}" "$work/$profile.out" "$(log_of "$profile")"
  done
  exit 1
}
# Bounds, each far above a quiet machine's time: the script starting its
# fake (well under a second), a program's set-up writing its log (one or
# two seconds), a code or an exit following what caused it (milliseconds).
script_wait=60
program_wait=120
reaction_wait=30
wait_for() {  # <seconds> <command...>
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A build folder of the program and the fake, without a service address.
mkdir -p "$work/build/app" "$work/build/tests"
ln -s "$program" "$work/build/app/vantro"
ln -s "$fake" "$work/build/tests/vantro_fake_service"
printf 'service_configured=0\n' >"$work/build/run_settings.sh"
runs="$work/build/run"

start_profile() {  # <name>: runs scripts/run in the background, output in <name>.out
  "$run" "$work/build" "$1" >"$work/$1.out" 2>&1 &
  pids+=($!)
}
port_of() { sed -n 's|.*bundled fake service at http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/$1.out"; }
log_of() { echo "$runs/profiles/$1/data/com.vantro.desktop/logs/Vantro.log"; }
program_file=$(readlink -f "$program")
program_pid() {  # the program itself, not dbus-run-session around it
  local pid
  for pid in $(pgrep -f -- "--config=$runs/profiles/$1/vantro.db"); do
    [ "$(readlink "/proc/$pid/exe")" = "$program_file" ] && { echo "$pid"; return; }
  done
}

program_count() {  # how many programs run on the profile
  local pid count=0
  for pid in $(pgrep -f -- "--config=$runs/profiles/$1/vantro.db"); do
    [ "$(readlink "/proc/$pid/exe")" = "$program_file" ] && count=$((count + 1))
  done
  echo "$count"
}

start_profile a
wait_for "$script_wait" grep -q "bundled fake service at" "$work/a.out" || fail "profile a did not start the fake"
port=$(port_of a)
wait_for "$program_wait" grep -q "hostname : http://127.0.0.1:$port/" "$(log_of a)" 2>/dev/null ||
  fail "profile a's program does not use the fake at port $port"
script_a=${pids[0]}
first_a=$(program_pid a)

start_profile b
wait_for "$script_wait" grep -q "bundled fake service at" "$work/b.out" || fail "profile b did not start"
[ "$(port_of b)" = "$port" ] || fail "profile b uses another fake ($(port_of b), not $port)"
wait_for "$program_wait" grep -q "hostname : http://127.0.0.1:$port/" "$(log_of b)" 2>/dev/null ||
  fail "profile b's program does not use the fake at port $port"
script_b=${pids[1]}

# A sign-in code, asked for as the program asks; printed in both terminals.
body='{"email":"ann@example.org"}'
exec 5<>"/dev/tcp/127.0.0.1/$port"
printf 'POST /auth/signinup/code HTTP/1.1\r\nHost: 127.0.0.1\r\nrid: passwordless\r\nst-auth-mode: header\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
  "${#body}" "$body" >&5
answer=$(cat <&5)
exec 5<&-
[[ "$answer" == "HTTP/1.1 200"* ]] || fail "the fake refused the code request: $answer"
for profile in a b; do
  wait_for "$reaction_wait" grep -Eq '^sign-in code for ann@example.org: [0-9]{6}$' "$work/$profile.out" ||
    fail "profile $profile's terminal shows no sign-in code"
done
"$run" --outbox "$work/build" | grep -Eq '^sign-in code for ann@example.org: [0-9]{6}$' || fail "--outbox shows no code"

# One program per profile: a second start, on the desktop's bus (a) or the
# profile's private one (b), hands over to the running program, which shows
# its window, and ends with 0.
for profile in a b; do
  "$run" "$work/build" "$profile" >"$work/again-$profile.out" 2>&1 ||
    fail "a second start of profile $profile ended with status $?: $(cat "$work/again-$profile.out")"
  grep -q "Profile $profile is running already: its window is shown" "$work/again-$profile.out" ||
    fail "the second start of profile $profile does not say what it did"
  [ "$(program_count "$profile")" = 1 ] || fail "$(program_count "$profile") programs run on profile $profile"
done
[ "$(program_pid a)" = "$first_a" ] || fail "profile a's program is not the first one any more"

# No tray host on the test's session bus: the terminal says so, and says
# how the program ends instead.
grep -q "^No tray host on this desktop, so no tray icon: Ctrl+C here ends it" "$work/a.out" ||
  fail "profile a's terminal does not say how to end a program without a tray: $(cat "$work/a.out")"
! grep -q "tray menu" "$work/a.out" || fail "profile a's terminal offers a tray menu that no tray host shows"
grep -q "^This profile has no tray: Ctrl+C here ends it" "$work/b.out" || fail "profile b's terminal does not say how it ends"

# Each profile's received photos stay in the profile.
for profile in a b; do
  grep -q "^Received photos go to .*profiles/$profile/pictures/Vantro Downloads/" "$work/$profile.out" ||
    fail "profile $profile's terminal does not say where photos go"
  grep -qx "XDG_PICTURES_DIR=\"$runs/profiles/$profile/pictures\"" "$runs/profiles/$profile/config/user-dirs.dirs" ||
    fail "profile $profile's pictures folder is not its own"
done

# The fake outlives the first program and ends with the last.
fake_pid=$(cat "$runs/fake/pid")
kill -TERM "$(program_pid a)"
wait "$script_a" || fail "scripts/run of profile a ended with status $?"
# The fake ends when the last holder of its FIFO closes it: once profile a's
# script has ended, profile b's is the one left, and the fake still runs.
fifo=$(readlink -f "$runs/fake/stdin")
holders=$(for fd in /proc/[0-9]*/fd/*; do [ "$(readlink "$fd" 2>/dev/null)" = "$fifo" ] && echo "${fd%/fd/*}"; done | sort -u)
echo "$holders" | grep -qx "/proc/$script_b" || fail "profile b's script does not hold the fake's FIFO"
kill -0 "$fake_pid" 2>/dev/null || fail "the fake ended while profile b still runs"
kill -TERM "$(program_pid b)"
wait "$script_b"
wait_for "$reaction_wait" bash -c "! kill -0 $fake_pid 2>/dev/null" || fail "the fake outlived the last program"

# The next start: a fresh fake, and the old fake's profiles are gone.
start_profile a
wait_for "$script_wait" grep -q "bundled fake service at" "$work/a.out" || fail "profile a did not start again"
[ "$(cat "$runs/fake/pid")" != "$fake_pid" ] || fail "no fresh fake"
[ ! -e "$runs/profiles/b" ] || fail "the old fake's profile b was kept"
wait_for "$program_wait" grep -q "hostname : http://127.0.0.1:$(port_of a)/" "$(log_of a)" 2>/dev/null ||
  fail "profile a's program does not use the fresh fake"
ended_fake=$(cat "$runs/fake/pid")
kill -TERM "$(program_pid a)"
wait "${pids[2]}" || fail "scripts/run of profile a ended with status $? after its program's SIGTERM"
# Its fake ends with it, and a run started meanwhile would meet it ending.
wait_for "$reaction_wait" bash -c "! kill -0 $ended_fake 2>/dev/null" || fail "the fake outlived its last program"

# Ctrl+C in the terminal of `make run` (a pseudo-terminal here, the key fed
# through a FIFO): the program quits, the fake ends with it, and the run ends
# as a finished one, with no "*** Interrupt" from make. A test started in
# the background inherits SIGINT ignored, which no shell can trap again:
# the terminal's make gets the default back, as it has at a prompt.
printf 'run:\n\t@exec %q %q a\n' "$run" "$work/build" >"$work/Makefile"
mkfifo "$work/keys"
script -qfec "env --default-signal=INT make -s --no-print-directory -f $(printf %q "$work/Makefile") run" /dev/null <"$work/keys" \
  >"$work/make.out" 2>&1 &
terminal=$!
pids+=("$terminal")
exec 6>"$work/keys"
wait_for "$script_wait" grep -q "bundled fake service at" "$work/make.out" || fail "make run did not start: $(cat "$work/make.out")"
fake_pid=$(cat "$runs/fake/pid")
wait_for "$program_wait" grep -q "hostname : http://127.0.0.1:" "$(log_of a)" 2>/dev/null || fail "make run's program did not start"
printf '\003' >&6
wait_for "$reaction_wait" bash -c "! kill -0 $terminal 2>/dev/null" || fail "Ctrl+C did not end make run: $(cat "$work/make.out")"
exec 6>&-
grep -q "Vantro (profile a) has ended." "$work/make.out" || fail "make run did not end the program: $(cat "$work/make.out")"
! grep -q '\*\*\*' "$work/make.out" || fail "make run ended with a failure line: $(cat "$work/make.out")"
[ "$(program_count a)" = 0 ] || fail "the program outlived Ctrl+C"
wait_for "$reaction_wait" bash -c "! kill -0 $fake_pid 2>/dev/null" || fail "the fake outlived Ctrl+C"
echo "PASS"
