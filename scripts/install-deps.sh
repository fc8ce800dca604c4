#!/usr/bin/env bash
# Installs the Debian packages the project needs, as root.
#   scripts/install-deps.sh [--if-missing] [build|all]
# build: the library, its tests, the omba tool and the benchmarks;
# all (the default): also GDAL (its library for the GDAL driver, its tools and
# Python bindings, pytest and rasterio for the driver's tests), clang's
# libFuzzer, the mingw-w64 cross toolchain, Wine, the Debian packaging tools
# and PyQGIS, for the interoperability, fuzz, Windows, install, package and
# QGIS tests.
# With --if-missing nothing happens when every package is installed already.
set -euo pipefail

if_missing=false
if [[ "${1:-}" == --if-missing ]]; then if_missing=true; shift; fi
group=${1:-all}

# What each CMake package the build finds comes from: Threads (the library's
# worker threads, the thread tests, the tool) from libc6-dev, and for the
# Windows build from g++-mingw-w64-i686 (its win32 thread model); GTest from
# googletest and libgtest-dev; benchmark from libbenchmark-dev; CLI11 and
# nlohmann_json from libcli11-dev and nlohmann-json3-dev; GDAL from
# libgdal-dev (below); Ombalib is the project's own, which the install tests
# find where they installed it. libtsan2, libasan8 and libubsan1 are
# the sanitizer runtimes of the tsan and sanitize presets; pkg-config finds
# libspng-dev, with which omba writes its previews; help2man makes its man
# page and groff-base renders it in the page's test; clang-format-14 checks
# the sources' formatting (scripts/format.sh --check).
build=(cmake make g++ libc6-dev libtsan2 libasan8 libubsan1 googletest libgtest-dev libgmock-dev
       libbenchmark-dev libcli11-dev nlohmann-json3-dev pkg-config libspng-dev help2man groff-base
       clang-format-14)
# libcli11-dev and nlohmann-json3-dev serve the tool's Windows build too
# (cmake/cross_header_packages.cmake); libgdal-dev brings GDAL's CMake
# package (find_package(GDAL), also used to find GDAL's plugin folder), for
# the driver and the tool's GDAL pack.
# The install and package tests: pkg-config (above) for ombalib.pc, readelf
# (binutils), dpkg-dev's dpkg-shlibdeps and file, which cpack needs for the
# .deb's Depends; the QGIS test: PyQGIS and its GDAL provider; the cluster's
# test (tests/gdal/test_scale.py, the recipes of docs/scale.md) and
# `bench/compare_gdal.py scale`: Dask's distributed scheduler, rioxarray and
# xarray.
extra=(gdal-bin libgdal-dev python3 python3-gdal python3-pytest python3-rasterio clang libfuzzer-14-dev libclang-rt-14-dev
       g++-mingw-w64-i686 binutils-mingw-w64-i686 binutils dpkg-dev file
       python3-qgis qgis-providers
       python3-distributed python3-dask python3-rioxarray python3-xarray)
wine=(wine wine32:i386)
case $group in
  build) wanted=("${build[@]}") ;;
  all) wanted=("${build[@]}" "${extra[@]}" "${wine[@]}") ;;
  *) echo "usage: $0 [--if-missing] [build|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if $if_missing && [[ ${#missing[@]} -eq 0 ]]; then exit 0; fi

if [[ $(id -u) -ne 0 ]]; then
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them as root: sudo $0 $group" >&2
  exit 1
fi

echo "== installing: ${missing[*]:-nothing missing, refreshing}"
export DEBIAN_FRONTEND=noninteractive
if [[ $group == all ]]; then dpkg --add-architecture i386; fi
apt-get update
apt-get install -y --no-install-recommends "${build[@]}"
if [[ $group == all ]]; then
  apt-get install -y --no-install-recommends "${extra[@]}"
  apt-get install -y "${wine[@]}"
fi
