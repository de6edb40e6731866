#!/usr/bin/env bash
# Does all set-up, then runs every test: the test build (AddressSanitizer +
# UBSan) through CTest, the style checks of the C++ and of the page, the
# threaded areas again under ThreadSanitizer, each fuzzer for a short bounded
# time, and the Debian package check. Safe to run
# again. CTest runs in a network namespace with only loopback. Every stage
# runs even when an earlier one failed; each stage's time is printed at the
# end, the exit status is non-zero when any failed, and the names of the
# failed stages come last.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

"$root/scripts/setup.sh"
setup_seconds=$SECONDS

# The trees share much of their work (the package's and the demo build's
# optimised trees differ only in the configuration compiled in): a compiler
# cache builds each object once. CMake reads these when it first configures
# a tree.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  # Paths inside the clone are hashed relative to it, so a second clone in
  # another folder finds the objects the first one compiled.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi

failed=()
stage_names=()
stage_seconds=()
stage() {
  local name=$1 start=$SECONDS
  shift
  echo "test: $name"
  if ! "$@"; then
    failed+=("$name")
    echo "test: $name FAILED" >&2
  fi
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - start)))
}
# Each stage's time, and the whole run's (set-up included).
print_times() {
  local i
  echo "test: stage times"
  printf 'test: %3d:%02d  %s\n' $((setup_seconds / 60)) $((setup_seconds % 60)) "set-up (scripts/setup.sh)"
  for i in "${!stage_names[@]}"; do
    printf 'test: %3d:%02d  %s\n' $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60)) "${stage_names[i]}"
  done
  printf 'test: %3d:%02d  in all\n' $((SECONDS / 60)) $((SECONDS % 60))
}

# Tests run in a network namespace with only loopback: a test that reaches
# for an outside name fails at once, and no test traffic leaves the machine.
loopback=("$root/scripts/loopback-only.sh")

style_checks() {
  local status=0
  "$root/scripts/check-style.sh" || status=1
  "$root/scripts/check-page-style.sh" || status=1
  return $status
}
debug_build() { cmake --preset debug >/dev/null && cmake --build --preset debug; }
# A ThreadSanitizer tree registers only the tests of the threaded areas
# (tests/CMakeLists.txt); taldrove_tests builds them and what they run.
tsan_run() {
  cmake --preset tsan >/dev/null && cmake --build --preset tsan --target taldrove_tests &&
    "${loopback[@]}" ctest --preset tsan --timeout 600
}

stage "build (preset debug)" debug_build
# The house layout and lint rules: clang-format and clang-tidy over the C++
# (clang-tidy reuses the units that passed unchanged), Prettier and ESLint
# over the page.
stage "style (clang-format, clang-tidy, Prettier, ESLint)" style_checks
stage "the Debian package (optimised build, installed with apt-get, then removed)" "$root/packaging/check_deb.sh"
stage "threaded tests under ThreadSanitizer (preset tsan)" tsan_run
stage "fuzzers, ${TALDROVE_FUZZ_SECONDS:-30} s each (preset fuzz)" "$root/scripts/fuzz.sh" "${TALDROVE_FUZZ_SECONDS:-30}"
# Last, so the run ends with CTest's summary (and then the times).
stage "every test (preset debug)" "${loopback[@]}" ctest --preset debug --timeout 900

print_times
if [ ${#failed[@]} -gt 0 ]; then
  printf 'test: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test: all stages passed"
