#!/usr/bin/env bash
# Download and digest figures of the launcher beside reference tools, all from
# one run on this machine, against Debian's nginx on loopback:
#
#   uncapped, 1 GiB:          downloadFile (ranged) | curl -o (one stream) | aria2c -x8 -s8 -k4M
#   32 MiB/s per connection,  the same three (many file hosts limit each connection
#   256 MiB:                  like this, which is what parallel ranges are for)
#   digest, 1 GiB, cached:    verifyHash | openssl dgst -sha256 | sha256sum
#
# usage: bench/download/run.sh [BUILD_DIR]     (default: build/release)
# RUNS=n sets the timed runs per command (default 5). Files go to a fresh
# folder under $TMPDIR (default /tmp), removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
bin=$build/bin/bench_download
runs=${RUNS:-5}
for tool in nginx curl aria2c hyperfine openssl sha256sum; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "missing $bin: cmake --preset release && cmake --build build/release --target bench_download" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/taldrove-bench.XXXXXX")
. "$here/../lib/nginx.sh"
cleanup() {
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
# nginx's workers run as an unprivileged user: they must be able to read the files.
chmod 755 "$work"
mkdir -p "$work/www" "$work/out"

echo "generating test files in $work ..."
head -c $((1 << 30)) /dev/urandom > "$work/www/big.bin"
head -c $((256 << 20)) /dev/urandom > "$work/www/mid.bin"
big_sha=$(openssl dgst -sha256 -r "$work/www/big.bin" | cut -d' ' -f1)
mid_sha=$(openssl dgst -sha256 -r "$work/www/mid.bin" | cut -d' ' -f1)

nginx_start "$work" mid.bin 'location /capped/ { alias '"$work"'/www/; limit_rate 32m; }' "tcp_nopush on;"
port=$nginx_port
base=http://127.0.0.1:$port

# Median seconds of one command from hyperfine's CSV (command,mean,stddev,median,...).
median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

download_round() {
  local title=$1 url=$2 size=$3 sha=$4 csv=$work/$5.csv
  echo
  echo "== $title"
  hyperfine --style basic --runs "$runs" --export-csv "$csv" \
    --prepare "rm -rf $work/out && mkdir -p $work/out && sync" \
    -n launcher "$bin get $url $work/out/launcher file.bin $size $sha" \
    -n curl "curl -sf -o $work/out/curl.bin $url" \
    -n aria2c "aria2c -q -x8 -s8 -k4M --file-allocation=none -d $work/out -o aria.bin $url"
  local l c a mb
  l=$(median "$csv" launcher); c=$(median "$csv" curl); a=$(median "$csv" aria2c)
  mb=$((size >> 20))
  printf '%-9s median %7.3f s  %8.1f MiB/s\n' launcher "$l" "$(ratio "$mb" "$l")" curl "$c" "$(ratio "$mb" "$c")" \
    aria2c "$a" "$(ratio "$mb" "$a")"
  echo "throughput launcher/curl = $(ratio "$c" "$l")   launcher/aria2c = $(ratio "$a" "$l")   aria2c/curl = $(ratio "$c" "$a")"
}

download_round "uncapped, 1 GiB" "$base/big.bin" $((1 << 30)) "$big_sha" uncapped
download_round "limit_rate 32m per connection, 256 MiB" "$base/capped/mid.bin" $((256 << 20)) "$mid_sha" capped

echo
echo "== SHA-256 of 1 GiB (file in the page cache)"
csv=$work/hash.csv
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$csv" \
  -n verifyHash "$bin hash $work/www/big.bin" \
  -n openssl "openssl dgst -sha256 $work/www/big.bin" \
  -n sha256sum "sha256sum $work/www/big.bin"
v=$(median "$csv" verifyHash); o=$(median "$csv" openssl); s=$(median "$csv" sha256sum)
printf '%-10s median %6.3f s  %7.1f MiB/s\n' verifyHash "$v" "$(ratio 1024 "$v")" openssl "$o" "$(ratio 1024 "$o")" \
  sha256sum "$s" "$(ratio 1024 "$s")"
echo "throughput verifyHash/openssl = $(ratio "$o" "$v")   verifyHash/sha256sum = $(ratio "$s" "$v")"
