#!/usr/bin/env bash
# Every test: the default build (unit, shared-library, tool and GDAL tests, and
# the Windows DLL under Wine when the cross toolchain and Wine are installed),
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, and a
# bounded run of each fuzz target when clang's libFuzzer is installed
# (OMBA_FUZZ_SECONDS per target, default 60; 0 skips fuzzing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh --if-missing all
jobs=$(nproc)

for preset in default sanitize; do
  echo "== $preset build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

if [[ "${OMBA_FUZZ_SECONDS:-60}" != 0 && -x scripts/fuzz.sh ]]; then
  if command -v clang++ >/dev/null; then
    echo "== fuzzing, ${OMBA_FUZZ_SECONDS:-60} s per target"
    scripts/fuzz.sh
  else
    echo "== fuzzing skipped: clang with libFuzzer is not installed"
  fi
fi
