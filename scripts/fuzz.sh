#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset: clang, ASan, UBSan) and
# runs each from the project's seeds, one at a time, at the lowest priority.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]
#
# TARGET is one of the names below, with or without "_fuzzer", or "all" (the
# default); SECONDS is the time per target (default 60). The corpus grows in
# build/fuzz/corpus/<target>/ from run to run. A crashing input is kept in
# build/fuzz/crashes/<target>/ and its path printed; the script then exits
# non-zero, as it does on any sanitizer report. Further libFuzzer options can
# be passed in FUZZ_OPTIONS, e.g. FUZZ_OPTIONS=-jobs=2.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

targets=(zip_extractor_fuzzer release_unpacking_fuzzer launch_answers_fuzzer
  launch_configuration_fuzzer utf8_to_wide_fuzzer)
wanted=${1:-all}
seconds=${2:-60}
case "$seconds" in '' | *[!0-9]*) echo "SECONDS must be a whole number: $seconds" >&2; exit 2 ;; esac
if [ "$wanted" != all ]; then
  wanted=${wanted%_fuzzer}_fuzzer
  found=0
  for target in "${targets[@]}"; do [ "$target" = "$wanted" ] && found=1; done
  if [ $found -eq 0 ]; then
    echo "unknown target: $1 (one of: all ${targets[*]})" >&2
    exit 2
  fi
  targets=("$wanted")
fi

scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2 --target "${targets[@]}"

out=build/fuzz
python3 fuzz/make_seeds.py "$out/seeds"

failed=0
for target in "${targets[@]}"; do
  corpus=$out/corpus/$target
  crashes=$out/crashes/$target
  # The targets make their working directories below TMPDIR: in memory when
  # /dev/shm allows, as the extraction target creates and deletes trees at
  # every run.
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    work=$(mktemp -d /dev/shm/fuzz-work.XXXXXX)
  else
    work=$root/$out/work/$target
  fi
  log=$out/logs/$target.log
  mkdir -p "$corpus" "$crashes" "$work" "$(dirname "$log")"
  trap 'rm -rf "$work"' EXIT
  echo "== $target for ${seconds}s (log: $log)"
  status=0
  # shellcheck disable=SC2086
  TMPDIR=$work nice -n 19 "$out/fuzz/$target" \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$crashes/" \
    ${FUZZ_OPTIONS:-} "$corpus" "$out/seeds/$target" >"$log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  echo "   corpus: $(find "$corpus" -type f | wc -l) inputs in $corpus"
  if [ $status -ne 0 ]; then
    failed=1
    echo "!! $target failed (status $status); the report is in $log" >&2
    grep -E 'ERROR: |INVARIANT BROKEN|runtime error' "$log" | head -5 >&2 || true
    grep -Eo '(Test unit|artifact) written to [^ ]+' "$log" | sed 's/^/   crashing input: /' >&2 || true
  fi
  rm -rf "$work"
  trap - EXIT
done
exit $failed
