#!/usr/bin/env bash
# Formats every C and C++ source of the project with clang-format 14
# (Debian 12's clang-format-14) and the style in .clang-format.
#   scripts/format.sh            rewrites the files in place
#   scripts/format.sh --check    changes nothing; lists the files that differ
#                                and fails when there is one
# The files are those git tracks (or, outside a checkout, those under the
# project's source folders), so build trees and fetched code are left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null &&
     "$candidate" --version | grep -q 'version 14\.'; then
    format=$candidate
    break
  fi
done
if [[ -z "$format" ]]; then
  echo "format.sh: clang-format 14 is not installed (Debian: clang-format-14)" >&2
  exit 1
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find include src tools gdal_copy gdal_driver tests bench fuzz \
                         \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \
                            -o -name '*.hpp' \) -type f 2>/dev/null | sort)
fi

if ! $check; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi
differ=()
for file in "${files[@]}"; do
  if ! "$format" --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
    differ+=("$file")
  fi
done
if [[ ${#differ[@]} -gt 0 ]]; then
  printf 'not formatted: %s\n' "${differ[@]}" >&2
  echo "format.sh: ${#differ[@]} of ${#files[@]} files differ; run scripts/format.sh" >&2
  exit 1
fi
echo "format.sh: ${#files[@]} files formatted"
