#!/usr/bin/env bash
# The download speed limit, held over several connections, beside aria2c's
# overall limit (--max-overall-download-limit, 8 connections), from one run
# on this machine against Debian's nginx on loopback. For each limit L a file
# of L KiB/s × SECONDS is fetched RUNS times by each tool:
#
#   launcher  downloadFile (up to 8 parallel ranges) under one limiter of L
#   aria2c    -x8 -s8 -k1M --max-overall-download-limit=L
#
# Printed: the median held rate of each (size / time) as a share of L, the
# launcher's worst 5 s window (median over runs), and launcher/aria2c.
#
# usage: bench/limit/run.sh [BUILD_DIR]        (default: build/release)
# LIMITS="1024 4096" (KiB/s), SECONDS_PER_RUN=10, RUNS=5. Files go to a fresh folder
# under $TMPDIR (default /tmp), removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
bin=$build/bin/bench_limit
runs=${RUNS:-5}
limits=${LIMITS:-1024 4096}
secs=${SECONDS_PER_RUN:-10}
for tool in nginx curl aria2c openssl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "missing $bin: cmake --build $build --target bench_limit" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/taldrove-bench.XXXXXX")
. "$here/../lib/nginx.sh"
cleanup() {
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www" "$work/out"
for l in $limits; do
  head -c $((l * 1024 * secs)) /dev/urandom > "$work/www/l$l.bin"
done
nginx_start "$work" "l${limits%% *}.bin" "" "tcp_nopush on;"
base=http://127.0.0.1:$nginx_port

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s.%N; }

for l in $limits; do
  file=$work/www/l$l.bin
  size=$(stat -c %s "$file")
  sha=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
  : > "$work/launcher.txt"
  : > "$work/aria.txt"
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    "$bin" "$base/l$l.bin" "$work/out" "$size" "$sha" "$l" >> "$work/launcher.txt"
    rm -rf "$work/out" && mkdir -p "$work/out"
    t0=$(now)
    aria2c -q -x8 -s8 -k1M --file-allocation=none --max-overall-download-limit="${l}K" \
      -d "$work/out" -o aria.bin "$base/l$l.bin"
    t1=$(now)
    awk -v s="$size" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f %.1f\n", b - a, s / 1024 / (b - a) }' >> "$work/aria.txt"
  done
  lr=$(awk '{ print $2 }' "$work/launcher.txt" | median)
  lw=$(awk '{ print $3 }' "$work/launcher.txt" | median)
  ar=$(awk '{ print $2 }' "$work/aria.txt" | median)
  echo
  echo "== limit $l KiB/s, $((size >> 20)) MiB, $runs runs each"
  printf 'launcher  held %8.1f KiB/s  (%5.1f %% of the limit)  worst 5 s window %.1f %% off\n' \
    "$lr" "$(awk -v r="$lr" -v l="$l" 'BEGIN { print r / l * 100 }')" "$lw"
  printf 'aria2c    held %8.1f KiB/s  (%5.1f %% of the limit)\n' \
    "$ar" "$(awk -v r="$ar" -v l="$l" 'BEGIN { print r / l * 100 }')"
  echo "held rate launcher/aria2c = $(awk -v a="$lr" -v b="$ar" 'BEGIN { printf "%.3f", a / b }')"
  echo "per run (seconds, KiB/s[, worst 5 s %]): launcher: $(tr '\n' ';' < "$work/launcher.txt") aria2c: $(tr '\n' ';' < "$work/aria.txt")"
done
