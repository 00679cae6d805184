#!/usr/bin/env bash
# Runs the end-to-end journeys against the programs of a build folder:
#   tests/e2e/run.sh <build dir> [Vitest arguments, e.g. a journey's file name]
# With VANTRO_E2E_SCREENSHOTS=1 each journey also takes its screenshots.
# Artifacts (screenshots, logs of a failed journey): <build dir>/e2e-artifacts/.
# Vitest comes from the page's packages (frontend/node_modules).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: run.sh <build dir> [vitest arguments]}" && pwd)
shift
vitest="$source_dir/frontend/node_modules/vitest/vitest.mjs"
if [[ ! -f "$vitest" ]]; then
  echo "run.sh: the page's npm packages are not installed (frontend/node_modules): run scripts/setup" >&2
  exit 1
fi
export VANTRO_BUILD_DIR="$build_dir" VITE_CONFIG_NATIVE_IGNORE_WARNING=true
# Each instance gets its own display, bus and folders from the harness.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
cd "$source_dir/tests/e2e"
exec node "$vitest" run --config vitest.config.ts "$@"
