#!/usr/bin/env bash
# Every test: the default build (unit, shared-library, tool and GDAL tests, and
# the Windows DLL under Wine when the cross toolchain and Wine are installed),
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# optimised benchmark build, and a bounded run of each fuzz target when clang's
# libFuzzer is installed (OMBA_FUZZ_SECONDS per target, default 60; 0 skips).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh --if-missing all
jobs=$(nproc)

passed=0
failed=0
for preset in default sanitize; do
  echo "== $preset build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" | tee "$log"
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
done

# The optimised build of the benchmarks, so that -O3 stays free of warnings
# too; the benchmarks themselves are not run here.
echo "== bench build (not run)"
cmake --preset bench
cmake --build --preset bench -j "$jobs"

if [[ "${OMBA_FUZZ_SECONDS:-60}" != 0 && -x scripts/fuzz.sh ]]; then
  if command -v clang++ >/dev/null; then
    echo "== fuzzing, ${OMBA_FUZZ_SECONDS:-60} s per target"
    scripts/fuzz.sh
  else
    echo "== fuzzing skipped: clang with libFuzzer is not installed"
  fi
fi

echo "== every test"
echo "ctest: $passed passed, $failed failed"
