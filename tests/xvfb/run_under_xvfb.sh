#!/usr/bin/env bash
# Runs a window test program on a virtual display with a private session bus:
#   run_under_xvfb.sh <program> [arguments...]
# HOME, the XDG folders and XDG_RUNTIME_DIR (0700) are fresh temporary
# folders, removed afterwards; the accessibility bridge is off.
set -euo pipefail
root=$(mktemp -d "${TMPDIR:-/tmp}/vantro-xvfb.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" XDG_CACHE_HOME="$root/cache"
export XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1
unset DISPLAY WAYLAND_DISPLAY
# WebKit's web-process sandbox and rendering stay as the program has them:
# no sandbox or software-rendering switch is set here.
# -noreset: by default the server resets when its last client goes, and a
# program started right after one ended (a test that starts many in a row)
# could find no display while it does.
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
