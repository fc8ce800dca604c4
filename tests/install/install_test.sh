#!/usr/bin/env bash
# `cmake --install` of this build into a staging prefix: the files a Debian
# user expects and no others of ours (the public header alone, no static
# archive), the tool runs from the stage, the GDAL plugin sits in its folder
# when the build has it, and the consumers build against the stage through
# find_package(Ombalib) and through pkg-config.
#   install_test.sh BUILD LIBDIR PLUGIN_DIR CC VERSION [FLAGS]
# PLUGIN_DIR is empty when the build has no plugin; VERSION is the project's.
set -euo pipefail
build=$1 libdir=$2 plugin_dir=$3 cc=$4 version=$5 flags=${6:-}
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
            "$libdir/cmake/Ombalib/OmbalibTargets.cmake" "$libdir/cmake/Ombalib/LICENSE"; do
  [[ -f $stage/$file ]] || fail "$file is not installed"
done
# The man page is made when help2man is there, and installed gzipped only.
if command -v help2man >/dev/null; then
  gzip -t "$stage/share/man/man1/omba.1.gz" || fail "share/man/man1/omba.1.gz is not a gzip file"
fi
[[ ! -e $stage/share/man/man1/omba.1 ]] || fail "the man page is installed uncompressed too"
# /usr/share/doc/<package> is the Debian packages' own.
[[ ! -e $stage/share/doc ]] || fail "share/doc installed: $(find "$stage/share/doc")"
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

"$here/consumers.sh" "$stage" "$libdir" "$work" "$cc" "$version" "$flags"
echo "installed and used from $stage"
