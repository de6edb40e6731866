#!/usr/bin/env bash
# Checks the C and C++ sources: the house layout (.clang-format, clang-format
# 16) over every source in src, tools, tests, bench and fuzz, then the
# committed clang-tidy checks (.clang-tidy, clang-tidy 16) over every
# translation unit of the debug tree in src, tools, tests and bench. Fails on
# any difference or warning; scripts/format.sh fixes the layout.
# A unit that passed clang-tidy is not checked again until it, a header it
# reads, its flags or the checks change (scripts/clang_tidy_cached.py).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

status=0
echo "check-style: layout (clang-format 16)"
if ! git ls-files -z -- 'src/*' 'tools/*' 'tests/*' 'bench/*' 'fuzz/*' |
  grep -zE '\.(c|cc|cpp|h|hpp)$' | xargs -0 -r clang-format-16 --dry-run --Werror; then
  echo "check-style: layout differs from .clang-format; scripts/format.sh fixes it" >&2
  status=1
fi

echo "check-style: clang-tidy 16"
# The debug tree's compile commands say how each unit is built; configuring
# is enough (nothing clang-tidy reads is generated at build time).
if [ ! -f build/debug/compile_commands.json ]; then cmake --preset debug >/dev/null; fi
if ! python3 "$root/scripts/clang_tidy_cached.py" build/debug src tools tests bench; then
  status=1
fi
exit $status
