#!/usr/bin/env bash
# Builds the `fuzz` preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), writes the seed corpora with the OMBA writer,
# and runs each fuzzer for a bounded time. Fails on the first finding; the
# input that caused it is left under $OMBA_FUZZ_WORK/findings/<target>/.
#
#   OMBA_FUZZ_SECONDS    seconds per target (default 60)
#   OMBA_FUZZ_BUILD_DIR  build folder (default build/fuzz, the preset's)
#   OMBA_FUZZ_WORK       corpora, logs and findings (default <build>/fuzz-work)
#   OMBA_JOBS            parallel jobs of the build (default: the cores)
#   OMBA_FUZZ_TARGETS    which targets (default: raster_file colour_table get_image
#                        sampled_decode, and gdal_open and remote_read when the
#                        GDAL driver's fuzzers were built)
#
# The corpora grow across runs in the same work folder. Paths are made
# absolute: the fuzzers work in a scratch folder of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${OMBA_FUZZ_SECONDS:-60}"
build=$(realpath -m "${OMBA_FUZZ_BUILD_DIR:-build/fuzz}")
work=$(realpath -m "${OMBA_FUZZ_WORK:-$build/fuzz-work}")
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "${OMBA_JOBS:-$(nproc)}"
default_targets="raster_file colour_table get_image sampled_decode"
if [[ -x "$build/fuzz/gdal_open_fuzzer" ]]; then default_targets+=" gdal_open"; fi
if [[ -x "$build/fuzz/remote_read_fuzzer" ]]; then default_targets+=" remote_read"; fi
targets="${OMBA_FUZZ_TARGETS:-$default_targets}"
"$build/fuzz/make_fuzz_seeds" "$work/seeds"

max_len() {
  case "$1" in
    colour_table) echo 8192 ;;
    sampled_decode) echo 16384 ;;  # rows of 3000 16-bit cells, several per input
    *) echo 20000 ;;  # rasters spanning several 4096-byte windows
  esac
}

total=0
for target in $targets; do
  corpus="$work/corpus/$target"
  findings="$work/findings/$target"
  log="$work/$target.log"
  mkdir -p "$corpus" "$findings"
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
      -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "$work/seeds/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "FINDING in $target: input saved under $findings/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || true
  echo "$target: ${runs:-0} executions, no finding"
  total=$((total + ${runs:-0}))
done
echo "all targets: $total executions, no finding"
