#!/usr/bin/env bash
# Builds and runs the consumers of an installed Ombalib, the programs of
# consumer/: once as its CMake project, through find_package(Ombalib), and
# once compiled with the flags `pkg-config ombalib` gives. Each must find
# this installation and no other, link libombalib.so.13 by its SONAME, and
# run; own_trim, with a trim of its own, prints the header's version, which
# must be VERSION.
#   consumers.sh PREFIX LIBDIR WORK CC VERSION [FLAGS]
# LIBDIR is relative to PREFIX. FLAGS go to every compile and link (the
# sanitize preset's -fsanitize=...). Below /usr the programs run as any
# program on the system does, with no LD_LIBRARY_PATH.
set -euo pipefail
prefix=$1 libdir=$2 work=$3 cc=$4 version=$5 flags=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
strict="-std=c11 -Wall -Wextra -Wpedantic -Werror"
fail() { echo "FAIL: $*" >&2; exit 1; }

# run PROGRAM EXPECTED: PROGRAM succeeds and prints EXPECTED.
run() {
  local program=$1 expected=$2 output
  if [[ $prefix == /usr ]]; then
    output=$("$program") || fail "$program failed ($?): $output"
  else
    output=$(LD_LIBRARY_PATH=$prefix/$libdir "$program") || fail "$program failed ($?): $output"
  fi
  [[ $output == "$expected" ]] || fail "$program printed: $output"
  grep -q 'NEEDED.*\[libombalib\.so\.13\]' <<<"$(readelf -d "$program")" ||
    fail "$program does not link libombalib.so.13 by its SONAME"
}

echo "== find_package(Ombalib) under $prefix"
# Only this prefix: a copy in a system folder must not stand in for it.
cmake -S "$here/consumer" -B "$work/cmake-consumer" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$strict $flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/cmake-consumer.log" ||
  { cat "$work/cmake-consumer.log"; fail "the consumer does not configure"; }
grep -qx "Ombalib_DIR:PATH=$prefix/$libdir/cmake/Ombalib" "$work/cmake-consumer/CMakeCache.txt" ||
  fail "find_package found $(grep Ombalib_DIR: "$work/cmake-consumer/CMakeCache.txt")"
cmake --build "$work/cmake-consumer" >"$work/cmake-consumer-build.log" ||
  { cat "$work/cmake-consumer-build.log"; fail "the consumer does not build"; }
run "$work/cmake-consumer/consumer" "getOmbaVersion() = 13"
run "$work/cmake-consumer/own_trim" "ombalib $version"

echo "== pkg-config ombalib under $prefix"
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
unset PKG_CONFIG_PATH
[[ $(pkg-config --modversion ombalib) == "$version" ]] ||
  fail "pkg-config --modversion is $(pkg-config --modversion ombalib), not $version"
grep -qx '# SPDX-License-Identifier: MIT' "$PKG_CONFIG_LIBDIR/ombalib.pc" ||
  fail "ombalib.pc does not name its licence"
[[ $(pkg-config --variable=prefix ombalib) == "$prefix" ]] ||
  fail "ombalib.pc names the prefix $(pkg-config --variable=prefix ombalib)"
for program in main own_trim; do
  # shellcheck disable=SC2046,SC2086 # the flags are words
  "$cc" $strict $flags "$here/consumer/$program.c" -o "$work/pc-$program" \
    $(pkg-config --cflags --libs ombalib)
done
run "$work/pc-main" "getOmbaVersion() = 13"
run "$work/pc-own_trim" "ombalib $version"
