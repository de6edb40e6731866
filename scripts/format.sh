#!/usr/bin/env bash
# Formats every C and C++ source of the project in place with the house style
# (.clang-format, clang-format 16). scripts/check-style.sh checks the same set.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
git ls-files -z -- 'src/*' 'tools/*' 'tests/*' 'bench/*' 'fuzz/*' |
  grep -zE '\.(c|cc|cpp|h|hpp)$' | xargs -0 -r clang-format-16 -i
