#!/usr/bin/env bash
# The main job, end to end: builds the omba tool (default preset) when it is
# not built yet, makes the sample rasters in a fresh folder, inspects and
# checks them, extracts windows with GetImage, packs an extraction back into
# a raster, and prints what it wrote. OMBA=/path/to/omba uses a tool built
# elsewhere instead; OMBA_DEMO_REMOVE=1 removes the folder at the end (the
# test suite runs the demo that way).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z "${OMBA:-}" ]]; then
  OMBA=$root/build/default/tools/omba/omba
  if [[ ! -x $OMBA ]]; then
    "$root/scripts/install-deps.sh" --if-missing build
    echo "== building the omba tool (cmake preset default)"
    (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target omba)
  fi
fi
[[ $OMBA == /* ]] || OMBA=$PWD/$OMBA

# File names reach the library as full paths of at most 79 characters: keep
# the folder short.
work=$(mktemp -d /tmp/omba-demo.XXXXXX)
[[ "${OMBA_DEMO_REMOVE:-0}" == 1 ]] && trap 'rm -rf "$work"' EXIT
cd "$work"
run() { echo; echo "\$ omba $*"; "$OMBA" "$@"; }

echo "== sample rasters in $work"
run sample .
run info landcover.OMB
run info elevation.OMB --json
run check elevation.OMB

echo; echo "== extractions"
run extract landcover.OMB land.bil
run extract landcover.OMB overview.bil --size 200 150
run extract elevation.OMB valley.bil --window 505000 4195000 515000 4185000 --size 250 250
echo; echo "\$ cat valley.hdr"; cat valley.hdr
echo; echo "\$ head -4 land.clr   # the extraction's colour map, 0..255"; head -4 land.clr
if command -v gdalinfo >/dev/null; then
  echo; echo "\$ gdalinfo valley.bil   # GDAL reads the extraction (lines of interest)"
  gdalinfo valley.bil | grep -E "^Driver|^Size is|^Origin|^Pixel Size|Type=" || true
fi

echo; echo "== a failing extraction tells why"
run extract missing.OMB out.bil || echo "(exit status $?)"

echo; echo "== an extraction packed back into a raster"
run pack overview.bil overview-packed.OMB --index
run check overview-packed.OMB

echo; echo "== files written in $work"
ls -l "$work"
