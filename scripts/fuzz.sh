#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz) and runs each for a bounded time.
#   scripts/fuzz.sh [seconds per target, default 30] [target...]
# Corpora grow in build/fuzz/corpus/<target> (seeded from fuzz/corpus/<target>);
# a crash leaves its input in build/fuzz/artifacts/ and fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(manifest config realmweb_replies kept_files unzip web_requests)

build=${TALDROVE_FUZZ_BUILD:-build/fuzz}
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

# clang 16's runtime does not find a symbolizer on its own; without one a
# finding's stack is bare addresses.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fi

mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  rm -f "$build/artifacts/$t-"*
  mkdir -p "$corpus"
  echo "fuzz: $t for ${seconds}s"
  # -rss_limit_mb keeps a reader that holds too much a finding, not a hang.
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t-" "$corpus" "fuzz/corpus/$t" 2>&1 |
    grep -E '^(#[0-9]+.*DONE|stat::|==[0-9]+==|SUMMARY|INFO: Loaded)' || true
  # grep hides libFuzzer's own exit status: a crash shows as its artifact.
  if ls "$build/artifacts/$t-"* >/dev/null 2>&1; then
    echo "fuzz: $t found a failing input: $(ls "$build/artifacts/$t-"*)" >&2
    exit 1
  fi
done
