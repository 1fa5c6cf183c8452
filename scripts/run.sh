#!/usr/bin/env bash
# Installs the sample release of Veltra the way a person would see it, from a
# clean clone: installs what is missing, builds, makes a local test
# certificate authority, starts the local launch service with the sample
# release, and runs the real installer in a sandbox (bubblewrap: its own
# /Applications, /tmp, HOME and installer volume, a loopback-only network whose
# launch.veltra.example is the local service, a trust store holding only the
# test authority). With a display the window opens there; without one it runs
# on a private Xvfb and every frame is saved as a PNG file. It ends by printing
# the installed bundle, launch.json, the product's start record and the
# requests the service saw, and exits with the installer's status.
#
# The demo itself is tools/demo/demo.py, on the sandbox and harness the
# end-to-end tests use too (tools/sandbox); the local launch service is
# started inside the sandbox by one function, stand_in_command in
# tools/sandbox/launch_service.py.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

echo "== building (the first build takes a few minutes)"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
echo "== installing Veltra in the sandbox"

exec python3 tools/demo/demo.py --build-dir build/default --out build/default/demo "$@"
