#!/usr/bin/env bash
# Installs what is missing, builds, and runs the installer: in a window on
# this display, or on a private virtual display (Xvfb) when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" >/dev/null

installer=build/default/app/veltra-installer
status=0
if [ -n "${DISPLAY:-}" ]; then
  "$installer" || status=$?
else
  echo "No display: running on a virtual display (Xvfb)."
  xvfb-run -a -s "-screen 0 1024x768x24" "$installer" || status=$?
fi
echo "veltra-installer exited with status $status"
exit "$status"
