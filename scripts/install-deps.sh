#!/usr/bin/env bash
# Installs the Debian packages the project needs, as root.
#   scripts/install-deps.sh [--if-missing | --list] [build|all]
# build: the library, its tests, the omba tool and the benchmarks;
# all (the default): also GDAL (its library for the GDAL driver, its tools and
# Python bindings, pytest and rasterio for the driver's tests), clang's
# libFuzzer, the mingw-w64 cross toolchain, Wine, the Debian packaging tools
# and PyQGIS, for the interoperability, fuzz, Windows, install, package and
# QGIS tests.
# With --if-missing nothing happens when every package is installed already.
# --list prints the group's packages, one a line, and installs nothing.
# Before installing, it names the packages it is about to install and what
# each group of them is for.
set -euo pipefail

if_missing=false
list=false
case "${1:-}" in
  --if-missing) if_missing=true; shift ;;
  --list) list=true; shift ;;
esac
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
# .deb's Depends, and lintian, which checks the packages; the QGIS test:
# PyQGIS and its GDAL provider; the cluster's test (tests/gdal/test_scale.py,
# the recipes of docs/scale.md) and `bench/compare_gdal.py scale`: Dask's
# distributed scheduler, rioxarray and xarray. The HTTPS tests and
# benchmarks: openssl, which makes the test server's certificate, and
# nginx, a real server for them (tests/support/nginx_server.py). The
# Windows release: llvm's llvm-dlltool writes its Ombalib.lib, and its test
# links a program against that with lld's lld-link and unpacks it with unzip,
# as docs/install.md does.
extra=(gdal-bin libgdal-dev python3 python3-gdal python3-pytest python3-rasterio clang libfuzzer-14-dev libclang-rt-14-dev
       g++-mingw-w64-i686 binutils-mingw-w64-i686 binutils dpkg-dev file lintian openssl nginx llvm lld unzip
       python3-qgis qgis-providers
       python3-distributed python3-dask python3-rioxarray python3-xarray)
wine=(wine wine32:i386)
case $group in
  build) wanted=("${build[@]}") ;;
  all) wanted=("${build[@]}" "${extra[@]}" "${wine[@]}") ;;
  *) echo "usage: $0 [--if-missing | --list] [build|all]" >&2; exit 2 ;;
esac
if $list; then printf '%s\n' "${wanted[@]}"; exit 0; fi

# missing_of PACKAGE...: those of them not installed, space-separated.
missing_of() {
  local package found=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      found+=("$package")
  done
  echo "${found[*]}"
}
missing=$(missing_of "${wanted[@]}")
if $if_missing && [[ -z $missing ]]; then exit 0; fi

if [[ $(id -u) -ne 0 ]]; then
  echo "missing Debian packages: $missing" >&2
  echo "install them as root: sudo $0 $group" >&2
  exit 1
fi

if [[ -z $missing ]]; then
  echo "== every package is installed; refreshing them with apt-get"
else
  echo "== installing the Debian packages this machine lacks, with apt-get:"
  build_missing=$(missing_of "${build[@]}")
  [[ -z $build_missing ]] ||
    echo "   for the build, its tests, the tool and the benchmarks: $build_missing"
  if [[ $group == all ]]; then
    extra_missing=$(missing_of "${extra[@]}" "${wine[@]}")
    [[ -z $extra_missing ]] || echo "   for GDAL's, QGIS's, the fuzz, Windows, install and" \
      "package tests: $extra_missing"
  fi
fi
export DEBIAN_FRONTEND=noninteractive
if [[ $group == all ]]; then dpkg --add-architecture i386; fi
apt-get update
apt-get install -y --no-install-recommends "${build[@]}"
if [[ $group == all ]]; then
  apt-get install -y --no-install-recommends "${extra[@]}"
  # The suite starts nginx itself, on 127.0.0.1; the package's own service,
  # which Debian starts on port 80 of every address, is stopped when this
  # script brought it.
  if [[ " $missing " == *" nginx "* ]] && command -v systemctl >/dev/null &&
    systemctl is-enabled --quiet nginx 2>/dev/null; then
    systemctl disable --now nginx
  fi
  apt-get install -y "${wine[@]}"
fi
