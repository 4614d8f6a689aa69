#!/bin/sh
# Formats the C and C++ sources with the repository's .clang-format
# (Debian 12's clang-format 14).  --check changes nothing and fails on the
# first file that is not formatted, which is what CI runs.
#   scripts/format.sh           format in place
#   scripts/format.sh --check   only check
set -eu
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format.sh: clang-format is not installed (scripts/install-deps.sh)" >&2; exit 1; }
# Generated tables stay as their generator writes them.
files=$(git ls-files -- src include examples tools python/src tests bench fuzz testing |
  grep -E '\.(c|cc|cpp|h|hpp)$' | grep -v -x -e src/geo/trig_tables.cpp)
if [ "${1:-}" = --check ]; then
  # shellcheck disable=SC2086
  clang-format --dry-run -Werror $files
  echo "format.sh: $(echo "$files" | wc -l) files formatted"
else
  # shellcheck disable=SC2086
  clang-format -i $files
fi
