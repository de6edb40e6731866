#!/usr/bin/env bash
# Does all set-up, builds the test build (AddressSanitizer + UBSan) and runs
# every test through CTest. Safe to run again; exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh"

echo "test: configuring and building (preset debug)"
cmake --preset debug >/dev/null
cmake --build --preset debug

echo "test: the Debian package (optimised build, installed with apt-get, then removed)"
"$root/packaging/check_deb.sh"

# Last, so the run ends with CTest's summary.
echo "test: running the tests"
ctest --preset debug --timeout 900
