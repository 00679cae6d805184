#!/usr/bin/env bash
# Runs a window test program on a virtual display with a private session bus:
#   run_under_xvfb.sh <program> [arguments...]
# HOME, the XDG folders and XDG_RUNTIME_DIR (0700) are fresh temporary
# folders, removed afterwards; the accessibility bridge is off. The X server
# picks a free display number itself (-displayfd), so any number of these can
# start at once.
set -euo pipefail
root=$(mktemp -d "${TMPDIR:-/tmp}/vantro-xvfb.XXXXXX")
xvfb_pid=""
# The program's status is the script's: nothing here may change it.
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  # A web process that outlives the program may still be writing its caches
  # here: what it keeps open is left behind.
  rm -rf "$root" 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY
# -noreset: by default the server resets when its last client goes, and a
# program started right after one ended (a test that starts many in a row)
# could find no display while it does.
mkfifo "$root/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$root/display" 2>"$root/xvfb.log" &
xvfb_pid=$!
# The server writes its number once it accepts clients; it ends instead when
# it cannot start.
if ! read -r number <"$root/display" || [ -z "$number" ]; then
  echo "run_under_xvfb: Xvfb did not start: $(cat "$root/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$number"
# WebKit's web-process sandbox and rendering stay as the program has them:
# no sandbox or software-rendering switch is set here. Not exec: the server
# is ended when the program is.
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
