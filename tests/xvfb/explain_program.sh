#!/usr/bin/env bash
# What a failed window test or journey prints about a program it started, so
# that a red run names its cause:
#   explain_program.sh <pid, or - when none> <log file>...
# Each log file (without the schema steps, which every fresh start writes)
# and, while the process still runs, where each of its threads waits (gdb's
# backtraces; a hang and a slow start look the same from outside otherwise).
set -uo pipefail
pid=${1:--}
shift
for log in "$@"; do
  echo "--- $log ---"
  if [[ -f "$log" ]]; then
    grep -v "migrating from db v" "$log"
  else
    echo "(not written)"
  fi
done
if [[ "$pid" != "-" ]] && kill -0 "$pid" 2>/dev/null && [[ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != "Z" ]]; then
  echo "--- the threads of $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)) ---"
  # gdb's own time bound: attaching to a large process under load is slow,
  # but a stuck gdb must not hold the test's report back for ever.
  if ! timeout 120 gdb -p "$pid" -batch -nx -ex 'thread apply all bt 25' 2>/dev/null | grep -E '^(Thread|#)'; then
    echo "(no backtrace: gdb could not attach)"
  fi
fi
exit 0
