#!/usr/bin/env bash
# The Debian packages, split as Debian splits a library: libombalib13,
# libombalib-dev, omba and gdal-plugin-omba. Built by cpack from a build of
# their own configured for /usr; read with dpkg-deb (each package's files,
# control fields, shlibs, copyright, changelog and ombalib.pc) and checked by
# lintian; then, as root on a machine whose dpkg may be used, each installed
# with dpkg -i together with only what it depends on, used as a user would
# use it (a program linking the library, find_package and pkg-config, omba,
# GDAL without GDAL_DRIVER_PATH), and purged again, also when a check fails;
# last, all four installed with apt over a stand-in for the single ombalib
# package they replace; and, with all four installed, the commands of the
# README and docs/install.md run as those pages show them, the C program
# included (tests/docs_blocks.py). The packages are built by the README's
# own commands (its package-build block). Purged: dpkg -r alone keeps a package in dpkg's
# records ("config-files", for its postrm), and the machine is to be left as
# it was.
#   deb_test.sh SOURCE WORK CC CXX
# WORK keeps the packages' build between runs, so a rerun builds only what
# changed. Exit 77 (skipped) when the tools are missing or dpkg -i may not be
# used, once the packages have been built and read; and when lintian is
# missing, once everything else has passed.
set -euo pipefail
source=$1 work=$2 cc=$3 cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
# Output is read whole before grep looks at it: `cmd | grep -q` under
# pipefail fails when grep stops reading first and cmd takes a SIGPIPE.
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture file readelf pkg-config gzip python3; do
  command -v "$tool" >/dev/null ||
    skip "$tool is not installed (dpkg-dev, file, binutils, pkgconf, gzip, python3)"
done

# The README's commands build the packages, from a folder that stands for
# the source folder, into build/deb there: a link to each of its folders but
# build/, a copy of each file (install() would put a link to one, LICENSE, in
# a package).
docs_blocks=$source/tests/docs_blocks.py
mirror=$work/source
build=$mirror/build/deb
mkdir -p "$mirror/build"
for entry in "$source"/*; do
  name=$(basename "$entry")
  if [[ -d $entry ]]; then
    [[ $name == build ]] || ln -sfn "$entry" "$mirror/$name"
  else
    cp -p "$entry" "$mirror/$name"
  fi
done
echo "== building the packages in $build with the README's commands"
rm -f "$build"/*.deb
CC=$cc CXX=$cxx python3 "$docs_blocks" "$source" "$mirror" package-build >"$work/build.log" 2>&1 ||
  { tail -n 50 "$work/build.log"; fail "the README's package build failed"; }
rm -rf "$work/out"
(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
# cpack says "CMake Warning (dev)" for a library without a SONAME.
! grep -q 'Warning' "$work/cpack.log" || { cat "$work/cpack.log"; fail "cpack warned"; }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
plugin_dir=$(cache_value OMBA_GDAL_PLUGIN_DIR)
version=$(cache_value CMAKE_PROJECT_VERSION)
deb_version=$version-1
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg --print-architecture)
[[ $libdir == lib/$multiarch ]] || fail "the library folder is $libdir, not lib/$multiarch"
[[ -z $plugin_dir || $plugin_dir != /* ]] ||
  fail "the plugin folder $plugin_dir is not under the prefix"

major=${version%%.*}
library=libombalib$major
packages=("$library" libombalib-dev omba)
[[ -n $plugin_dir ]] && packages+=(gdal-plugin-omba)
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$work/out/${package}_${deb_version}_$arch.deb
  [[ -f ${deb[$package]} ]] || fail "cpack made no $(basename "${deb[$package]}")"
done
made=$(cd "$work/out" && ls -- *.deb)
[[ $(wc -l <<<"$made") -eq ${#packages[@]} ]] || fail "cpack made other packages: $made"
echo "built: $(tr '\n' ' ' <<<"$made")"

echo "== contents"
# Each file of each package (links as "path -> target"), and no others.
expected=("$library /usr/$libdir/libombalib.so.13"
          "libombalib-dev /usr/$libdir/libombalib.so -> libombalib.so.13"
          "libombalib-dev /usr/include/ombalib/ombalib.h"
          "libombalib-dev /usr/$libdir/pkgconfig/ombalib.pc"
          "libombalib-dev /usr/$libdir/cmake/Ombalib/OmbalibConfig.cmake"
          "libombalib-dev /usr/$libdir/cmake/Ombalib/OmbalibConfigVersion.cmake"
          "libombalib-dev /usr/$libdir/cmake/Ombalib/OmbalibTargets.cmake"
          "libombalib-dev /usr/$libdir/cmake/Ombalib/OmbalibTargets-release.cmake"
          "libombalib-dev /usr/$libdir/cmake/Ombalib/LICENSE"
          "omba /usr/bin/omba")
# The tool's man page is made when help2man is there.
if command -v help2man >/dev/null; then
  expected+=("omba /usr/share/man/man1/omba.1.gz")
fi
[[ -n $plugin_dir ]] && expected+=("gdal-plugin-omba /usr/$plugin_dir/gdal_OMBA.so")
for package in "${packages[@]}"; do
  expected+=("$package /usr/share/doc/$package/copyright"
             "$package /usr/share/doc/$package/changelog.Debian.gz")
done
# files_of DEB: its files and links, one a line, without the leading "."
files_of() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' |
    sed 's|^\./|/|'
}
# data_of PACKAGE PATH: a file's bytes.
data_of() { dpkg-deb --fsys-tarfile "${deb[$1]}" | tar -xO ".$2"; }
all_files=""
for package in "${packages[@]}"; do
  files=$(files_of "${deb[$package]}" | sort)
  want=$(for line in "${expected[@]}"; do
           if [[ ${line%% *} == "$package" ]]; then echo "${line#* }"; fi
         done | sort)
  [[ $files == "$want" ]] ||
    fail "$package holds other files than it should:"$'\n'"$(diff <(echo "$want") <(echo "$files"))"
  all_files+=$files$'\n'
  outside=$(dpkg-deb -c "${deb[$package]}" | awk '{ print $6 }' | grep -v -e '^\./$' -e '^\./usr/' ||
            true)
  [[ -z $outside ]] || fail "$package has files outside /usr: $outside"

  copyright=$(data_of "$package" "/usr/share/doc/$package/copyright")
  [[ $(head -n 1 <<<"$copyright") == \
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "$package's copyright is not in Debian's machine-readable format"
  for line in "Files: *" "Copyright: 2026 the Ombalib developers" "License: MIT"; do
    grep -qxF "$line" <<<"$copyright" || fail "$package's copyright lacks '$line'"
  done
  changelog=$(data_of "$package" "/usr/share/doc/$package/changelog.Debian.gz" | gzip -dc)
  [[ $(head -n 1 <<<"$changelog") == "ombalib ($deb_version) "* ]] ||
    fail "$package's changelog begins $(head -n 1 <<<"$changelog")"
done
if command -v help2man >/dev/null; then
  data_of omba /usr/share/man/man1/omba.1.gz | gzip -t || fail "omba.1.gz is not gzipped"
fi
pc=$(data_of libombalib-dev "/usr/$libdir/pkgconfig/ombalib.pc")
grep -qx 'prefix=/usr' <<<"$pc" || fail "ombalib.pc does not name the prefix /usr"

echo "== control"
# field PACKAGE FIELD
field() { dpkg-deb -f "${deb[$1]}" "$2"; }
for package in "${packages[@]}"; do
  [[ $(field "$package" Package) == "$package" ]] || fail "Package is $(field "$package" Package)"
  [[ $(field "$package" Version) == "$deb_version" ]] ||
    fail "$package's Version is $(field "$package" Version)"
  [[ $(field "$package" Architecture) == "$arch" ]] ||
    fail "$package's Architecture is $(field "$package" Architecture)"
  [[ $(field "$package" Maintainer) == *'<'*@*'>' ]] ||
    fail "$package's Maintainer is '$(field "$package" Maintainer)'"
  [[ -n $(field "$package" Description) ]] || fail "$package has no Description"
  # Each takes over its files from the single package of before.
  for relation in Breaks Replaces; do
    [[ $(field "$package" $relation) == "ombalib (<< $deb_version)" ]] ||
      fail "$package's $relation is '$(field "$package" $relation)'"
  done
  echo "$package: Depends: $(field "$package" Depends)"
done
# depends_on PACKAGE: the names its Depends lists, one a line.
depends_on() { field "$1" Depends | tr ',' '\n' | sed -E 's/^ *([^ ]+).*/\1/' | sort; }
# The library needs the C and C++ runtimes, nothing else.
runtimes=$(printf '%s\n' libc6 libgcc-s1 libstdc++6)
[[ $(depends_on "$library") == "$runtimes" ]] ||
  fail "$library depends on $(field "$library" Depends), not on the runtimes alone"
[[ $(field libombalib-dev Depends) == "$library (= $deb_version)" ]] ||
  fail "libombalib-dev depends on $(field libombalib-dev Depends)"
for package in libc6 libstdc++6; do
  grep -qx "$package" <<<"$(depends_on omba)" || fail "omba does not depend on $package"
done
if [[ -n $plugin_dir ]]; then
  grep -qE '^libgdal[0-9]+$' <<<"$(depends_on gdal-plugin-omba)" ||
    fail "gdal-plugin-omba does not depend on GDAL's library: $(field gdal-plugin-omba Depends)"
fi
grep -qx "libombalib $major $library (>= $deb_version)" <<<"$(dpkg-deb -I "${deb[$library]}" shlibs)" ||
  fail "the shlibs file does not name libombalib $major"
[[ $(dpkg-deb -I "${deb[$library]}" triggers) == "activate-noawait ldconfig" ]] ||
  fail "$library does not activate the ldconfig trigger"

lintian_ran=false
if command -v lintian >/dev/null; then
  echo "== lintian"
  # Errors fail the test; warnings are printed.
  lintian --fail-on error "${deb[@]}" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian reports errors"; }
  cat "$work/lintian.log"
  lintian_ran=true
fi
finish() {
  $lintian_ran || skip "lintian is not installed; every other check passed"
  exit 0
}

# --- installing them on this machine -------------------------------------
[[ $(id -u) -eq 0 ]] || { echo "SKIP: dpkg -i needs root; the packages were built and read"; exit 77; }
# Another build tree's run of this test on the same machine waits here;
# dpkg's own lock would fail it instead.
exec 9>/run/lock/ombalib-deb-test.lock
flock -w 900 9 || skip "another run of this test holds the machine's packages for too long"
[[ -w /var/lib/dpkg/status ]] && dpkg --audit >/dev/null 2>&1 ||
  skip "this machine's dpkg cannot be used; the packages were built and read"
for package in "${packages[@]}" ombalib; do
  if state=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null); then
    skip "dpkg knows $package already ($state); the test leaves it alone"
  fi
done
# dpkg -i would overwrite a file no package owns, and dpkg -r would then
# delete it: the machine would not be left as before.
while read -r path; do
  path=${path%% -> *}
  [[ -z $path || ! -e $path && ! -L $path ]] ||
    skip "$path exists already; the test does not overwrite it"
done <<<"$all_files"

# Rasters to use the tool and the plugin on, made before either is installed.
samples=$work/samples
rm -rf "$samples"
"$build/tools/omba/omba" sample "$samples" >/dev/null

known=()
purge() {
  ((${#known[@]})) || return 0
  echo "== dpkg --purge ${known[*]}"
  dpkg --purge "${known[@]}" >"$work/purge.log" 2>&1 || cat "$work/purge.log"
  known=()
}
trap purge EXIT
# install_packages PACKAGE...: dpkg -i their files, and nothing but them.
install_packages() {
  echo "== dpkg -i $*"
  known+=("$@")
  local files=() package
  for package in "$@"; do files+=("${deb[$package]}"); done
  if ! dpkg -i "${files[@]}" >"$work/dpkg-install.log" 2>&1; then
    cat "$work/dpkg-install.log"
    if grep -q 'lock' "$work/dpkg-install.log" && ! dpkg-query -W "$@" >/dev/null 2>&1; then
      known=()
      skip "dpkg is busy with another program; nothing was installed"
    fi
    fail "dpkg -i $* failed"
  fi
}
# purge_and_check PACKAGE...: gone, with every file of theirs.
purge_and_check() {
  local package path
  purge
  for package in "$@"; do
    if state=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null); then
      fail "dpkg still knows $package: $state"
    fi
    while read -r path; do
      path=${path%% -> *}
      [[ ! -e $path && ! -L $path ]] || fail "the purge of $package left $path"
    done <<<"$(files_of "${deb[$package]}")"
  done
}

# The library alone: a program built against the header of the sources
# finds libombalib.so.13 by its SONAME, as any program on the system does.
install_packages "$library"
grep -q "libombalib\.so\.13 (.*/$libdir/libombalib\.so\.13\$" <<<"$(ldconfig -p)" ||
  fail "ldconfig does not know libombalib.so.13"
"$cc" -std=c11 -Wall -Werror -I"$source/include" "$here/consumer/main.c" \
  "/usr/$libdir/libombalib.so.13" -o "$work/runtime-consumer"
[[ $("$work/runtime-consumer") == "getOmbaVersion() = 13" ]] ||
  fail "a program does not run with $library alone"
purge_and_check "$library"

# The development files with the library they name.
install_packages "$library" libombalib-dev
"$here/consumers.sh" /usr "$libdir" "$work" "$cc" "$version"
purge_and_check "$library" libombalib-dev

install_packages omba
[[ $(command -v omba) == /usr/bin/omba ]] || fail "omba runs from $(command -v omba)"
[[ $(omba --version) == *13* ]] || fail "omba --version: $(omba --version)"
grep -q '800 columns x 600 rows' <<<"$(omba info "$samples/landcover.OMB")" || fail "omba info"
if command -v help2man >/dev/null && command -v man >/dev/null; then
  [[ $(man -w omba) == /usr/share/man/man1/omba.1.gz ]] || fail "man -w omba: $(man -w omba)"
fi
purge_and_check omba

if [[ -n $plugin_dir ]]; then
  install_packages gdal-plugin-omba
  formats=$(env -u GDAL_DRIVER_PATH gdalinfo --formats)
  grep -qE '^ *OMBA -raster-' <<<"$formats" || fail "gdalinfo --formats does not list OMBA"
  grep -q '^Driver: OMBA/' <<<"$(env -u GDAL_DRIVER_PATH gdalinfo "$samples/landcover.OMB")" ||
    fail "gdalinfo does not open landcover.OMB with OMBA"
  purge_and_check gdal-plugin-omba
else
  echo "note: this build has no GDAL plugin; its package is not made"
fi

# The upgrade from the single package: a stand-in holding today's files as
# it laid them out (the man page uncompressed, no /usr/share/doc), replaced
# by the new packages through apt, which removes what they break.
if command -v apt-get >/dev/null; then
  echo "== apt-get install over the single ombalib package"
  old=$work/old
  rm -rf "$old"
  mkdir -p "$old/root/DEBIAN"
  for package in "${packages[@]}"; do dpkg-deb -x "${deb[$package]}" "$old/root"; done
  rm -rf "$old/root/usr/share/doc"
  if [[ -f $old/root/usr/share/man/man1/omba.1.gz ]]; then
    gzip -d "$old/root/usr/share/man/man1/omba.1.gz"
  fi
  printf '%s\n' "Package: ombalib" "Version: 13-1" "Architecture: $arch" \
    "Maintainer: $(field "$library" Maintainer)" "Description: Ombalib 13 in one package" \
    " The single package of before, for the upgrade test." >"$old/root/DEBIAN/control"
  dpkg-deb --root-owner-group --build "$old/root" "$old/ombalib_13-1_$arch.deb" >/dev/null
  known+=(ombalib)
  dpkg -i "$old/ombalib_13-1_$arch.deb" >"$work/dpkg-install.log" 2>&1 ||
    { cat "$work/dpkg-install.log"; fail "the stand-in for ombalib does not install"; }
  known+=("${packages[@]}")
  files=()
  for package in "${packages[@]}"; do files+=("${deb[$package]}"); done
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${files[@]}" \
    >"$work/apt-install.log" 2>&1 || { cat "$work/apt-install.log"; fail "apt-get install failed"; }
  # Removed, its files taken over: dpkg may keep a record that says so.
  state=$(dpkg-query -W -f='${Status}' ombalib 2>/dev/null || true)
  [[ -z $state || $state == *not-installed ]] || fail "ombalib is still there: $state"
  [[ $(dpkg-query -S /usr/bin/omba) == "omba: /usr/bin/omba" ]] ||
    fail "/usr/bin/omba belongs to $(dpkg-query -S /usr/bin/omba)"
  [[ $(omba --version) == *13* ]] || fail "omba does not run after the upgrade"
  purge_and_check "${packages[@]}"
else
  echo "note: no apt-get; the upgrade from the single package is not tried"
fi

# The pages' commands, as a reader with the packages installed types them:
# nothing of the build on the PATH, GDAL's own plugin folder, a short folder
# (the host's names are 79 characters) holding the packages as build/deb.
if [[ -n $plugin_dir ]]; then
  echo "== the commands of the README and docs/install.md, with the packages"
  session=$(mktemp -d /tmp/omba-docs.XXXXXX)
  ln -s "$mirror/build" "$session/build"
  known+=("${packages[@]}")
  env -u GDAL_DRIVER_PATH python3 "$docs_blocks" "$source" "$session" package-session \
    >"$work/docs-session.log" 2>&1 || { cat "$work/docs-session.log"; rm -rf "$session"
                                        fail "a page's commands do not do what it shows"; }
  rm -rf "$session"
  purge_and_check "${packages[@]}"
fi

trap - EXIT
echo "installed, used and purged: ${packages[*]}"
finish
