#!/usr/bin/env bash
# Does all set-up, then runs every test: the test build (AddressSanitizer +
# UBSan) through CTest, the threaded areas again under ThreadSanitizer, each
# fuzzer for a short bounded time, and the Debian package check. Safe to run
# again. Every stage runs even when an earlier one failed; the exit status is
# non-zero when any failed, and the names of the failed stages come last.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh"

failed=()
stage() {
  local name=$1
  shift
  echo "test: $name"
  if ! "$@"; then
    failed+=("$name")
    echo "test: $name FAILED" >&2
  fi
}

debug_build() { cmake --preset debug >/dev/null && cmake --build --preset debug; }
# The areas that run work on several threads; the tsan test preset picks
# their tests by label.
tsan_targets=(test_context test_archive test_downloader test_manifest test_manifest_tool test_net
  test_profile test_app test_packages test_shell_http test_window test_hardening)
tsan_run() {
  cmake --preset tsan >/dev/null && cmake --build --preset tsan --target "${tsan_targets[@]}" &&
    ctest --preset tsan --timeout 600
}

stage "build (preset debug)" debug_build
stage "the Debian package (optimised build, installed with apt-get, then removed)" "$root/packaging/check_deb.sh"
stage "threaded tests under ThreadSanitizer (preset tsan)" tsan_run
stage "fuzzers, ${TALDROVE_FUZZ_SECONDS:-30} s each (preset fuzz)" "$root/scripts/fuzz.sh" "${TALDROVE_FUZZ_SECONDS:-30}"
# Last, so the run ends with CTest's summary.
stage "every test (preset debug)" ctest --preset debug --timeout 900

if [ ${#failed[@]} -gt 0 ]; then
  printf 'test: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test: all stages passed"
