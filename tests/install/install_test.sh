#!/usr/bin/env bash
# `cmake --install` of this build into a staging prefix: the files a Debian
# user expects and no others of ours (the public header alone, no static
# archive), the tool runs from the stage, the GDAL plugin sits in its folder
# when the build has it, and two programs build against the stage, one with
# find_package(Ombalib) and one with pkg-config.
#   install_test.sh BUILD LIBDIR PLUGIN_DIR CC [FLAGS]
# PLUGIN_DIR is empty when the build has no plugin.
set -euo pipefail
build=$1 libdir=$2 plugin_dir=$3 cc=$4 flags=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

if [[ $plugin_dir == /* ]]; then
  echo "SKIP: OMBA_GDAL_PLUGIN_DIR is absolute ($plugin_dir): a staging install would write outside the stage"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
cmake --install "$build" --prefix "$stage" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install failed"; }

for file in include/ombalib/ombalib.h "$libdir/libombalib.so.13" bin/omba \
            "$libdir/pkgconfig/ombalib.pc" "$libdir/cmake/Ombalib/OmbalibConfig.cmake" \
            "$libdir/cmake/Ombalib/OmbalibConfigVersion.cmake" \
            "$libdir/cmake/Ombalib/OmbalibTargets.cmake"; do
  [[ -f $stage/$file ]] || fail "$file is not installed"
done
[[ $(readlink "$stage/$libdir/libombalib.so") == libombalib.so.13 ]] ||
  fail "libombalib.so is not a link to libombalib.so.13"
headers=$(cd "$stage/include" && find . -type f | sort)
[[ $headers == ./ombalib/ombalib.h ]] || fail "headers other than ombalib.h installed: $headers"
archives=$(find "$stage" -name '*.a' -o -name '*.o')
[[ -z $archives ]] || fail "static archives or objects installed: $archives"

if [[ -n $plugin_dir ]]; then
  [[ -f $stage/$plugin_dir/gdal_OMBA.so ]] || fail "gdal_OMBA.so is not in $plugin_dir"
else
  echo "note: this build has no GDAL plugin"
fi
[[ $("$stage/bin/omba" --version) == *13* ]] || fail "the installed omba does not name version 13"

"$here/consumers.sh" "$stage" "$libdir" "$work" "$cc" "$flags"
echo "installed and used from $stage"
