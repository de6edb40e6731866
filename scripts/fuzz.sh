#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz) and runs each for a bounded time,
# two at a time (TALDROVE_FUZZ_JOBS).
#   scripts/fuzz.sh [seconds per target, default 30] [target...]
# No targets: every one that fuzz/CMakeLists.txt lists. Corpora grow in
# build/fuzz/corpus/<target> (seeded from fuzz/corpus/<target>); libFuzzer's
# output stays in build/fuzz/logs/<target>.log. A fuzzer that ends with a
# non-zero status fails the run, with or without a failing input (a crash
# leaves its input in build/fuzz/artifacts/; a missing corpus or a start-up
# abort leaves none).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-30}
shift || true
targets=("$@")
jobs=${TALDROVE_FUZZ_JOBS:-2}

build=${TALDROVE_FUZZ_BUILD:-build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$build/fuzz_targets.txt"
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# clang 16's runtime does not find a symbolizer on its own; without one a
# finding's stack is bare addresses.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi

mkdir -p "$build/artifacts" "$build/logs"
run_one() {
  local t=$1 status=0
  local corpus="$build/corpus/$t" log="$build/logs/$t.log"
  rm -f "$build/artifacts/$t-"* "$build/logs/$t.status"
  mkdir -p "$corpus"
  # -rss_limit_mb keeps a reader that holds too much a finding, not a hang.
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  echo "$status" >"$build/logs/$t.status"
}

# The summary of one finished run; false when the fuzzer failed.
report() {
  local t=$1 log="$build/logs/$t.log" status
  status=$(cat "$build/logs/$t.status" 2>/dev/null || echo "none (it did not finish)")
  grep -E '^(#[0-9]+.*DONE|stat::(number_of_executed_units|peak_rss_mb|new_units_added)|INFO: Loaded)' "$log" |
    sed "s/^/fuzz: $t: /" || true
  [ "$status" = 0 ] && return 0
  echo "fuzz: $t FAILED with status $status" >&2
  # libFuzzer's and the sanitizers' own error lines; else the end of its output.
  if ! grep -E '(^|==[0-9]+== ?)(ERROR|SUMMARY)|^(INFO|WARNING): .*(not exist|failed|unrecognized)' "$log" |
    head -n 20 | sed "s/^/fuzz: $t: /" >&2; then
    tail -n 20 "$log" | sed "s/^/fuzz: $t: /" >&2
  fi
  if ls "$build/artifacts/$t-"* >/dev/null 2>&1; then
    echo "fuzz: $t failing input: $(ls "$build/artifacts/$t-"*)" >&2
  fi
  echo "fuzz: $t full output: $log" >&2
  return 1
}

echo "fuzz: ${targets[*]} for ${seconds}s each, $jobs at a time"
running=()
failed=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
  running+=("$t")
done
wait || true
for t in "${running[@]}"; do report "$t" || failed+=("$t"); done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran clean"
