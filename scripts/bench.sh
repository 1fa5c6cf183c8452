#!/usr/bin/env bash
# The installer against the physical limit of a windowed installer: see
# tools/bench/bench.py. Options go to it (--rounds N, --rate MB/s, --out DIR).
# Not a test: CI does not run it. Needs root, as the sandbox's mounts do.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" >/dev/null

exec python3 tools/bench/bench.py --build-dir build/default "$@"
