#!/usr/bin/env bash
# The Debian package: built by cpack from a build of its own configured for
# /usr, read with dpkg-deb (files, control fields, shlibs, ombalib.pc), and,
# as root on a machine whose dpkg may be used, installed with dpkg -i, used as
# a user would use it (omba, GDAL without GDAL_DRIVER_PATH, find_package and
# pkg-config), and removed again, also when a check fails. Removed means
# purged: dpkg -r alone keeps the package in dpkg's records ("config-files",
# for its postrm), and the machine is to be left as it was.
#   deb_test.sh SOURCE WORK CC CXX
# WORK keeps the package's build between runs, so a rerun builds only what
# changed. Exit 77 (skipped) when the tools are missing or dpkg -i may not be
# used; then the package has still been built and read.
set -euo pipefail
source=$1 work=$2 cc=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
# Output is read whole before grep looks at it: `cmd | grep -q` under
# pipefail fails when grep stops reading first and cmd takes a SIGPIPE.
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture file readelf pkg-config; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (dpkg-dev, file, binutils, pkgconf)"
done

build=$work/build
mkdir -p "$work"
echo "== building the package in $build"
# The test runs alone (RUN_SERIAL); a few jobs suffice for these targets.
jobs=$(nproc)
((jobs > 6)) && jobs=6
cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DOMBA_BUILD_TESTS=OFF \
  -DOMBA_BUILD_BENCH=OFF -DOMBA_BUILD_FUZZ=OFF >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "the package build does not configure"; }
cmake --build "$build" -j "$jobs" >"$work/build.log" ||
  { tail -n 50 "$work/build.log"; fail "the package build failed"; }
rm -rf "$work/out"
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/ombalib_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single ombalib_*.deb"
deb=${debs[0]}
echo "built $(basename "$deb")"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
plugin_dir=$(cache_value OMBA_GDAL_PLUGIN_DIR)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[[ $libdir == lib/$multiarch ]] || fail "the library folder is $libdir, not lib/$multiarch"

echo "== contents"
# One path per line, links as "path -> target", without the leading ".".
contents=$(dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
           sed 's|^\./|/|')
expected=(/usr/bin/omba /usr/include/ombalib/ombalib.h "/usr/$libdir/libombalib.so.13"
          "/usr/$libdir/libombalib.so -> libombalib.so.13" "/usr/$libdir/pkgconfig/ombalib.pc"
          "/usr/$libdir/cmake/Ombalib/OmbalibConfig.cmake"
          "/usr/$libdir/cmake/Ombalib/OmbalibConfigVersion.cmake"
          "/usr/$libdir/cmake/Ombalib/OmbalibTargets.cmake")
# The tool's man page is made when help2man is there.
if command -v help2man >/dev/null; then
  expected+=(/usr/share/man/man1/omba.1)
fi
if [[ -n $plugin_dir ]]; then
  [[ $plugin_dir != /* ]] || fail "the plugin folder $plugin_dir is not under the prefix"
  expected+=("/usr/$plugin_dir/gdal_OMBA.so")
fi
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
outside=$(grep -v -e '^/$' -e '^/usr/' <<<"$contents" || true)
[[ -z $outside ]] || fail "files outside /usr: $outside"
headers=$(grep '^/usr/include/.*[^/]$' <<<"$contents")
[[ $headers == /usr/include/ombalib/ombalib.h ]] || fail "headers other than ombalib.h: $headers"
pc=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/$libdir/pkgconfig/ombalib.pc")
grep -qx 'prefix=/usr' <<<"$pc" || fail "ombalib.pc does not name the prefix /usr"

echo "== control"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == ombalib ]] || fail "Package is $(field Package)"
[[ $(field Version) == 13-1 ]] || fail "Version is $(field Version)"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is $(field Architecture)"
[[ $(field Maintainer) == *'<'*@*'>' ]] || fail "Maintainer is '$(field Maintainer)'"
[[ -n $(field Description) ]] || fail "no Description"
depends=$(field Depends)
for package in libc6 libstdc++6; do
  [[ ", $depends" == *", $package "* ]] || fail "Depends lacks $package: $depends"
done
if [[ -n $plugin_dir ]]; then
  [[ $depends =~ (^|, )libgdal[0-9]+ ]] || fail "Depends lacks GDAL's library: $depends"
fi
grep -qx 'libombalib 13 ombalib (>= 13-1)' <<<"$(dpkg-deb -I "$deb" shlibs)" ||
  fail "the shlibs file does not name libombalib 13"
grep -q ldconfig <<<"$(dpkg-deb -I "$deb" postinst)" || fail "postinst does not run ldconfig"
echo "Depends: $depends"

# --- installing it on this machine ---------------------------------------
[[ $(id -u) -eq 0 ]] || skip "dpkg -i needs root; the package was built and read"
# Another build tree's run of this test on the same machine waits here;
# dpkg's own lock would fail it instead.
exec 9>/run/lock/ombalib-deb-test.lock
flock -w 900 9 || skip "another run of this test holds the machine's package for too long"
[[ -w /var/lib/dpkg/status ]] && dpkg --audit >/dev/null 2>&1 ||
  skip "this machine's dpkg cannot be used; the package was built and read"
if state=$(dpkg-query -W -f='${Status}' ombalib 2>/dev/null); then
  skip "dpkg knows ombalib already ($state); the test leaves it alone"
fi
# dpkg -i would overwrite a file no package owns, and dpkg -r would then
# delete it: the machine would not be left as before.
while read -r path; do
  path=${path%% -> *}
  [[ $path == */ || ! -e $path && ! -L $path ]] ||
    skip "$path exists already; the test does not overwrite it"
done <<<"$contents"

removed=false
remove() {
  $removed && return
  removed=true
  echo "== dpkg --purge ombalib"
  dpkg --purge ombalib >"$work/remove.log" 2>&1 || cat "$work/remove.log"
}
trap remove EXIT
echo "== dpkg -i $(basename "$deb")"
if ! dpkg -i "$deb" >"$work/dpkg-install.log" 2>&1; then
  cat "$work/dpkg-install.log"
  if grep -q 'lock' "$work/dpkg-install.log" && ! dpkg-query -W ombalib >/dev/null 2>&1; then
    removed=true
    skip "dpkg is busy with another program; nothing was installed"
  fi
  fail "dpkg -i failed"
fi

grep -q "libombalib\.so\.13 (.*/$libdir/libombalib\.so\.13\$" <<<"$(ldconfig -p)" ||
  fail "ldconfig does not know libombalib.so.13"
[[ $(omba --version) == *13* ]] || fail "omba --version: $(omba --version)"
[[ $(command -v omba) == /usr/bin/omba ]] || fail "omba runs from $(command -v omba)"
samples=$work/samples
rm -rf "$samples"
omba sample "$samples" >/dev/null
grep -q '800 columns x 600 rows' <<<"$(omba info "$samples/landcover.OMB")" || fail "omba info"

if [[ -n $plugin_dir ]]; then
  echo "== GDAL without GDAL_DRIVER_PATH"
  formats=$(env -u GDAL_DRIVER_PATH gdalinfo --formats)
  grep -qE '^ *OMBA -raster-' <<<"$formats" || fail "gdalinfo --formats does not list OMBA"
  grep -q '^Driver: OMBA/' <<<"$(env -u GDAL_DRIVER_PATH gdalinfo "$samples/landcover.OMB")" ||
    fail "gdalinfo does not open landcover.OMB with OMBA"
else
  echo "note: this build has no GDAL plugin; its checks are skipped"
fi

"$here/consumers.sh" /usr "$libdir" "$work" "$cc"

remove
trap - EXIT
[[ ! -e /usr/$libdir/libombalib.so.13 && ! -e /usr/bin/omba ]] || fail "the purge left files behind"
if state=$(dpkg-query -W -f='${Status}' ombalib 2>/dev/null); then
  fail "dpkg still knows ombalib: $state"
fi
echo "installed, used and removed $(basename "$deb")"
