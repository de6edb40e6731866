#!/usr/bin/env bash
# Resume figures of the launcher beside curl -C -, from one run on this
# machine against Debian's nginx on loopback (each connection capped at
# 8 MiB/s so that "half way" is a moment one can stop at):
#
#   bytes fetched by the resumed run / bytes missing   (goal <= 1.05)
#   time from the resumed run's start to its first body byte
#
# The launcher's first run is cancelled at about half of a 256 MiB file; curl
# resumes a part file cut at the same point. RUNS=n repeats (default 3) and
# prints the median.
#
# usage: bench/resume/run.sh [BUILD_DIR]     (default: build/release)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
bin=$build/bin/bench_resume
runs=${RUNS:-3}
for tool in nginx curl openssl; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "missing $bin: cmake --build $build --target bench_resume" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/taldrove-resume.XXXXXX")
. "$here/../lib/nginx.sh"
cleanup() {
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www"
size=$((256 << 20))
head -c "$size" /dev/urandom > "$work/www/big.bin"
sha=$(openssl dgst -sha256 -r "$work/www/big.bin" | cut -d' ' -f1)

nginx_start "$work" big.bin "limit_rate 8m;"
port=$nginx_port
url=http://127.0.0.1:$port/big.bin

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
l_ratio=() l_first=() c_ratio=() c_first=()
for i in $(seq "$runs"); do
  rm -rf "$work/out" && mkdir -p "$work/out"
  read -r missing fetched first < <("$bin" "$url" "$work/out" "$size" "$sha")
  l_ratio+=("$(awk -v a="$fetched" -v b="$missing" 'BEGIN {printf "%.4f", a / b}')")
  l_first+=("$first")
  # curl resumes a part file holding the same number of complete bytes.
  head -c $((size - missing)) "$work/www/big.bin" > "$work/out/curl.part"
  read -r got ttfb < <(curl -s -C - -o "$work/out/curl.part" -w '%{size_download} %{time_starttransfer}\n' "$url")
  c_ratio+=("$(awk -v a="$got" -v b="$missing" 'BEGIN {printf "%.4f", a / b}')")
  c_first+=("$(awk -v t="$ttfb" 'BEGIN {printf "%.1f", t * 1000}')")
  echo "run $i: missing $missing; launcher fetched $fetched, first byte ${first} ms; curl fetched $got, first byte $(awk -v t="$ttfb" 'BEGIN {printf "%.1f", t * 1000}') ms"
done
echo
echo "256 MiB stopped half way, then resumed (median of $runs):"
printf '  %-10s fetched/missing %s   first resumed byte %s ms\n' launcher \
  "$(printf '%s\n' "${l_ratio[@]}" | median)" "$(printf '%s\n' "${l_first[@]}" | median)"
printf '  %-10s fetched/missing %s   first resumed byte %s ms\n' "curl -C -" \
  "$(printf '%s\n' "${c_ratio[@]}" | median)" "$(printf '%s\n' "${c_first[@]}" | median)"
