#!/usr/bin/env bash
# The Debian package as a user gets it:
#   package_test.sh <build folder> <source folder>
# builds it with CPack (into a temporary folder), checks it with lintian (no
# errors), desktop-file-validate and appstreamcli validate, installs it with
# dpkg, starts the installed program hidden with a temporary database on a
# virtual display of its own until its start-up log lines show, ends it, and
# removes the package.
#
# Installing needs root (CI runs as root on a throwaway machine); without it,
# or when a vantro package that this test did not install is on the machine,
# the install half is skipped (exit 77). The package is removed at the end,
# also after a failure; a watcher outside ctest's process tree removes it if
# the test is killed before that, and a lock keeps two test runs on one
# machine from installing at the same time.
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vantro-package.XXXXXX")
marker=/var/tmp/vantro-package-test.installed
installed=0
xvfb_pid=""
bus_pid=""

fail() {
  echo "FAIL: $*"
  exit 1
}

remove_package() {
  if [ "$installed" = 1 ]; then
    dpkg -P vantro >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; echo "FAIL: dpkg -P vantro"; }
    rm -f "$marker"
    installed=0
  fi
}
cleanup() {
  status=$?
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  remove_package
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# 1. The package, built the way `make package` builds it.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(find "$work/out" -maxdepth 1 -name 'vantro_*.deb' | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb: $(ls "$work/out")"
echo "built $(basename "$deb")"

# 2. Its contents and control data.
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x"
for file in usr/bin/vantro usr/share/applications/com.vantro.desktop.desktop \
            usr/share/metainfo/com.vantro.desktop.metainfo.xml \
            usr/share/icons/hicolor/48x48/apps/com.vantro.desktop.png \
            usr/share/icons/hicolor/128x128/apps/com.vantro.desktop.png \
            usr/share/icons/hicolor/256x256/apps/com.vantro.desktop.png \
            usr/share/icons/hicolor/scalable/apps/com.vantro.desktop.svg \
            usr/share/doc/vantro/copyright usr/share/doc/vantro/changelog.gz; do
  [ -f "$work/root/$file" ] || fail "the package lacks /$file"
done
grep -qx 'MimeType=x-scheme-handler/vantro;' "$work/root/usr/share/applications/com.vantro.desktop.desktop" ||
  fail "the desktop entry does not handle vantro: links"
depends=$(dpkg-deb -f "$deb" Depends)
# dpkg-shlibdeps names the libraries the executable links.
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 libsqlite3-0 libcurl4; do
  printf '%s' "$depends" | grep -q "$library" || fail "Depends lacks $library: $depends"
done

# 3. The checkers.
lintian --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
grep -v '^N:' "$work/lintian.log"
if grep -q '^E:' "$work/lintian.log"; then fail "lintian reports errors"; fi
desktop-file-validate "$work/root/usr/share/applications/com.vantro.desktop.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.vantro.desktop.metainfo.xml" ||
  fail "appstreamcli validate"

# 4. Installed, started and removed: root only.
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing the package needs root"
  exit 77
fi
exec {lock}>/var/lock/vantro-package-test.lock
flock "$lock"
if dpkg-query -W -f='${Status}' vantro 2>/dev/null | grep -q "install ok installed"; then
  if [ -f "$marker" ]; then
    echo "removing the package left by a killed run of this test"
    dpkg -P vantro >/dev/null || fail "dpkg -P vantro (left by an earlier run)"
    rm -f "$marker"
  else
    echo "SKIP: a vantro package is installed on this machine; this test does not replace it"
    exit 77
  fi
fi
# Removes the package if this test dies before it does (SIGKILL from a
# timeout): a process of its own, outside the test's process tree.
setsid -f bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
  if [ -f "$2" ]; then dpkg -P vantro >/dev/null 2>&1; rm -f "$2"; fi' watcher $$ "$marker" </dev/null >/dev/null 2>&1
touch "$marker"
installed=1
dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
[ "$(command -v vantro)" = /usr/bin/vantro ] || fail "vantro is not /usr/bin/vantro after the install"

# A fresh session: its own folders, session bus and virtual display.
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/runtime" "$work/db"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
dbus-daemon --session --nofork --print-address=4 4>"$work/bus" &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

/usr/bin/vantro --hidden "--config=$work/db/vantro.db" >"$work/program.log" 2>&1 &
program=$!
# The program's log lines, as it writes them to stderr (the log file is
# flushed later).
log="$work/program.log"
for _ in $(seq 600); do
  grep -q "updates are off" "$log" && break
  kill -0 "$program" 2>/dev/null || break
  sleep 0.1
done
grep -q "info app_lib db version" "$log" || { cat "$log"; fail "the installed program logged no start"; }
grep -q "updates are off: /usr/bin/vantro is a system-wide install, which the system's package manager updates" "$log" ||
  { cat "$log"; fail "the installed program did not say that the package manager updates it"; }
# The installed program registers itself: start at login, and its entry as
# the handler of vantro: links.
grep -q '^Exec="/usr/bin/vantro" --hidden$' "$work/config/autostart/com.vantro.desktop.desktop" 2>/dev/null ||
  { cat "$log"; fail "the installed program did not register its start at login"; }
grep -q 'x-scheme-handler/vantro=com.vantro.desktop.desktop' "$work/config/mimeapps.list" 2>/dev/null ||
  fail "the installed program is not the handler of vantro: links"
kill -TERM "$program"
wait "$program"
status=$?
[ "$status" -eq 0 ] || { cat "$log"; fail "the program ended with status $status after SIGTERM"; }

remove_package
[ ! -e /usr/bin/vantro ] || fail "/usr/bin/vantro is left after dpkg -P"
echo "PASS"
