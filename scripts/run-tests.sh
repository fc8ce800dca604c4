#!/usr/bin/env bash
# Every test: the sources' formatting (scripts/format.sh --check), the
# default build (unit, shared-library, tool and GDAL tests, and the Windows
# DLL under Wine when the cross toolchain and Wine are installed),
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# thread tests under ThreadSanitizer (the tsan preset builds only those), the
# same targets built by clang with its thread-safety analysis when clang++ is
# installed, the optimised benchmark build, and a bounded run of each fuzz target when
# clang's libFuzzer is installed (OMBA_FUZZ_SECONDS per target, default 60;
# 0 skips).
#
# Every step runs even when one before it failed. The end lists each step's
# result and the ctest totals; the script fails when any step failed.
# OMBA_JOBS sets the parallel jobs of every build and ctest run (default: the
# machine's cores). Debian packages the tests need and the machine lacks are
# installed first, as root, after saying which and what for
# (scripts/install-deps.sh --list all names them all).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${OMBA_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "OMBA_JOBS must be a count of jobs, not '$jobs'" >&2; exit 2; }
export OMBA_JOBS=$jobs  # for scripts/fuzz.sh
scripts/install-deps.sh --if-missing all || exit 1

steps=()
passed=0
failed=0
any_failed=0

# record <step> <ok|skipped|FAILED> <detail>: a skipped step is neither passed nor failed.
record() {
  steps+=("$(printf '%-13s %-7s %s' "$1" "$2" "$3")")
  [[ "$2" == ok || "$2" == skipped ]] || any_failed=1
}

# Configures, builds and tests one preset.
run_preset() {
  local preset=$1 log summary total bad status=ok
  echo "== $preset"
  if ! cmake --preset "$preset"; then
    record "$preset" FAILED "configure failed"
    return
  fi
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    record "$preset" FAILED "build failed"
    return
  fi
  log=$(mktemp)
  ctest --preset "$preset" -j "$jobs" | tee "$log" || status=FAILED
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [[ -z "$summary" ]]; then
    record "$preset" FAILED "ctest gave no summary"
    return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")
  bad=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  record "$preset" "$status" "$((total - bad)) of $total tests passed"
}

echo "== formatting"
if scripts/format.sh --check; then
  record format ok "clang-format 14: no change"
else
  record format FAILED "files differ from clang-format 14's (run scripts/format.sh)"
fi

for preset in default sanitize tsan; do
  run_preset "$preset"
done

# Clang checks the locking of the threaded code (-Wthread-safety, its
# warnings errors): a build only, of the targets the tsan preset builds.
echo "== thread-safety build"
if ! command -v clang++ >/dev/null; then
  record thread-safety skipped "clang++ is not installed"
elif cmake --preset thread-safety && cmake --build --preset thread-safety -j "$jobs"; then
  record thread-safety ok "built, no finding"
else
  record thread-safety FAILED "a finding or a failed build (see above)"
fi

# The optimised build of the benchmarks, so that -O3 stays free of warnings
# too; the benchmarks themselves are not run here.
echo "== bench build (not run)"
if cmake --preset bench && cmake --build --preset bench -j "$jobs"; then
  record bench ok "built, not run"
else
  record bench FAILED "build failed"
fi

if [[ "${OMBA_FUZZ_SECONDS:-60}" == 0 ]]; then
  record fuzz skipped "OMBA_FUZZ_SECONDS=0"
elif ! command -v clang++ >/dev/null; then
  record fuzz skipped "clang with libFuzzer is not installed"
else
  echo "== fuzzing, ${OMBA_FUZZ_SECONDS:-60} s per target"
  if scripts/fuzz.sh; then
    record fuzz ok "no finding"
  else
    record fuzz FAILED "a finding or a failed build (see above)"
  fi
fi

echo "== every test"
printf '%s\n' "${steps[@]}"
echo "ctest: $passed passed, $failed failed"
exit "$any_failed"
