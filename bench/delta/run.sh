#!/usr/bin/env bash
# A patch file changed in a few places: the delta download from its zchunk
# file beside the whole-file download, from one run, against Debian's nginx
# on loopback limited to RATE per connection (both sides use up to eight
# connections, so 4m gives 32 MiB/s in all).
#
# usage: bench/delta/run.sh [BUILD_DIR]     (default: build/release)
# SIZE_MIB (default 1024), PLACES (20), PERCENT (1), RATE (4m), RUNS (3),
# MOVED (0; 1 inserts bytes early on, so most content moves). With MOVED=1 a
# third command runs the delta with the earlier version's kept zchunk header,
# as a profile that installed it through the launcher has it.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
bin=$build/bin/bench_delta
tool=$build/bin/taldrove-manifest
size_mib=${SIZE_MIB:-1024}
places=${PLACES:-20}
percent=${PERCENT:-1}
rate=${RATE:-4m}
runs=${RUNS:-3}
moved=${MOVED:-0}
for t in nginx curl hyperfine openssl; do
  command -v "$t" >/dev/null || { echo "missing: $t (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bin" ] && [ -x "$tool" ] || { echo "missing $bin or $tool: build bench_delta and taldrove-manifest" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/taldrove-delta.XXXXXX")
. "$here/../lib/nginx.sh"
cleanup() {
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www" "$work/profile" "$work/old"

echo "generating a $size_mib MiB file and its new version in $work ..."
"$bin" gen "$work/old/old.MPQ" "$work/www/patch.MPQ" "$size_mib" "$places" "$percent" "$moved"
sha=$(openssl dgst -sha256 -r "$work/www/patch.MPQ" | cut -d' ' -f1)
size=$(stat -c %s "$work/www/patch.MPQ")
"$tool" chunk --dir "$work/www"
# The earlier version's zchunk file stands for its kept header (only the
# header is read).
[ "$moved" = 1 ] && "$tool" chunk --dir "$work/old"

nginx_start "$work" patch.MPQ "limit_rate $rate;"
port=$nginx_port
url=http://127.0.0.1:$port/patch.MPQ
dest=$work/profile/patch.MPQ
kept=()
[ "$moved" = 1 ] && kept=(-n delta-kept-header "$bin delta $url $dest $size $sha $work/old/old.MPQ.zck")

echo
"$bin" delta "$url" "$dest" "$size" "$sha" >/dev/null 2>&1 || true  # warm the page cache
cp "$work/old/old.MPQ" "$dest"
"$bin" delta "$url" "$dest" "$size" "$sha"
csv=$work/delta.csv
hyperfine --style basic --runs "$runs" --export-csv "$csv" \
  --prepare "cp $work/old/old.MPQ $dest" \
  -n delta "$bin delta $url $dest $size $sha" \
  -n whole "$bin whole $url $dest $size $sha" \
  "${kept[@]}"
median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
d=$(median "$csv" delta); w=$(median "$csv" whole)
printf 'delta median %.3f s, whole file median %.3f s, ratio delta/whole = %.3f (goal <= 0.25)\n' "$d" "$w" \
  "$(awk -v a="$d" -v b="$w" 'BEGIN { print a / b }')"
if [ "$moved" = 1 ]; then
  k=$(median "$csv" delta-kept-header)
  printf 'delta with the kept header median %.3f s, ratio to whole = %.3f\n' "$k" \
    "$(awk -v a="$k" -v b="$w" 'BEGIN { print a / b }')"
fi
