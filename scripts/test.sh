#!/usr/bin/env bash
# Installs what is missing, checks that includes keep to the direction of the
# layers, then builds and runs every test in the default build and in the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the unit tests in the
# ThreadSanitizer build, cross-checks the macOS build, and runs each fuzz
# target for a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The direction of includes between the layers (tools/check_layers.py): read
# from the sources alone, so a file that reaches up fails the run at once.
echo "== layer check"
python3 -B tools/check_layers.py

# CI builds with the presets that treat warnings as errors (build/ci,
# build/ci-asan and build/ci-tsan); a local run builds default, asan and
# tsan, and only shows them. The ThreadSanitizer build (clang, which also
# checks the thread-safety annotations) runs every test but the end-to-end
# ones (its test preset's filter).
presets=(default asan tsan)
[ "${CI:-}" = true ] && presets=(ci ci-asan ci-tsan)
jobs=$(nproc)

for preset in "${presets[@]}"; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j"$jobs"
done

# The macOS build, cross-compiled and linked here for both architectures
# (scripts/check-macos.sh): a Mac-only fault fails the run too.
echo "== macOS cross-check"
scripts/check-macos.sh

# The fuzz targets, a minute each from the project's seeds: a crash or a
# sanitizer report fails the run and names the input (scripts/fuzz.sh).
echo "== fuzz"
scripts/fuzz.sh all 60
