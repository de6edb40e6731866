#!/usr/bin/env bash
# Deltas against the whole-file download, from one run, against Debian's nginx
# limited to RATE per connection (both sides use up to eight connections, so
# 8m gives 64 MiB/s in all). Run as root (or where `unshare --net` works) it
# runs in a network namespace of its own whose loopback has a 30 ms round
# trip from `tc netem`; otherwise on plain loopback (said in the output).
#
# Two new versions of one SIZE_MIB file: 100 bytes inserted at its start
# (everything after them moves), and 1 % changed in place in 20 places. Each
# delta runs twice: from a profile with the earlier version's kept zchunk
# header (as the launcher keeps it) and without one (the local file is read
# where the chunks should be). Then the peak memory of each delta, and how
# long a delta and a full verify take to return after a cancel.
#
# usage: bench/delta/run.sh [BUILD_DIR]     (default: build/release)
# SIZE_MIB (default 1024), RATE (8m), RUNS (3), NETEM (1: use it when possible)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
build=${1:-$here/../../build/release}
build=$(cd "$build" && pwd)

if [ "${NETEM:-1}" = 1 ] && [ -z "${TALDROVE_DELTA_NS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v tc >/dev/null; then
  # Into a namespace of our own: nothing of this traffic leaves it.
  exec env TALDROVE_DELTA_NS=1 unshare --net -- "$self" "$build"
fi
where="plain loopback"
if [ -n "${TALDROVE_DELTA_NS:-}" ]; then
  ip link set lo up
  # 15 ms each way on loopback: a 30 ms round trip.
  if tc qdisc add dev lo root netem delay 15ms limit 100000 2>/dev/null; then
    where="a network namespace with a 30 ms round trip (tc netem)"
  else
    where="loopback in a network namespace (this kernel has no netem: no added round trip)"
  fi
fi

bin=$build/bin/bench_delta
tool=$build/bin/taldrove-manifest
size_mib=${SIZE_MIB:-1024}
rate=${RATE:-8m}
runs=${RUNS:-3}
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
mkdir -p "$work/www" "$work/profile" "$work/old" "$work/whole"

echo "generating a $size_mib MiB file and two new versions of it in $work ..."
"$bin" gen "$work/old/old.MPQ" "$work/www/insert.MPQ" "$size_mib" 20 1 1
"$bin" gen "$work/old/old.MPQ" "$work/www/inplace.MPQ" "$size_mib" 20 1 0
size=$(stat -c %s "$work/www/insert.MPQ")
"$tool" chunk --dir "$work/www" >/dev/null
# The earlier version's zchunk file stands for its kept header (only the
# header is read).
"$tool" chunk --dir "$work/old" >/dev/null
kept=$work/old/old.MPQ.zck
sync

nginx_start "$work" insert.MPQ "limit_rate $rate;"
base=http://127.0.0.1:$nginx_port
dest=$work/profile/patch.MPQ
declare -A sha
cmds=(-n whole "$bin whole $base/insert.MPQ $work/whole/patch.MPQ $size $(openssl dgst -sha256 -r "$work/www/insert.MPQ" | cut -d' ' -f1)")
for v in insert inplace; do
  sha[$v]=$(openssl dgst -sha256 -r "$work/www/$v.MPQ" | cut -d' ' -f1)
  cmds+=(-n "delta-$v" "$bin delta $base/$v.MPQ $dest $size ${sha[$v]}")
  cmds+=(-n "delta-$v-kept" "$bin delta $base/$v.MPQ $dest $size ${sha[$v]} $kept")
done

echo
echo "on $where, $rate per connection"
for v in insert inplace; do
  cp "$work/old/old.MPQ" "$dest"
  printf '%-8s ' "$v:"
  "$bin" delta "$base/$v.MPQ" "$dest" "$size" "${sha[$v]}"
done
csv=$work/delta.csv
# The earlier version is on the disk before each run, as a player's is: a
# copy still being written back would slow whichever side runs next.
hyperfine --style basic --runs "$runs" --export-csv "$csv" --prepare "cp $work/old/old.MPQ $dest && sync" "${cmds[@]}"

median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
w=$(median "$csv" whole)
echo
printf 'whole file                         median %8.3f s\n' "$w"
for v in insert inplace; do
  goal=0.5
  [ "$v" = inplace ] && goal=0.2
  for k in "" -kept; do
    d=$(median "$csv" "delta-$v$k")
    printf '%-34s median %8.3f s  ratio to whole %.3f (goal <= %s)\n' "delta-$v$k" "$d" \
      "$(awk -v a="$d" -v b="$w" 'BEGIN { print a / b }')" "$goal"
  done
done

echo
for v in insert inplace; do
  cp "$work/old/old.MPQ" "$dest" && sync
  rss=$( { /usr/bin/time -f '%M' "$bin" delta "$base/$v.MPQ" "$dest" "$size" "${sha[$v]}" >/dev/null; } 2>&1 | tail -1)
  printf 'peak memory of delta-%s: %d MiB\n' "$v" $((rss / 1024))
done

echo
for i in 1 2 3; do
  cp "$work/old/old.MPQ" "$dest"
  "$bin" cancel-delta "$base/insert.MPQ" "$dest" "$size" "${sha[insert]}" 800 | sed 's/^/delta cancelled: /'
  "$bin" cancel-verify "$work/old/old.MPQ" 200 | sed 's/^/verify cancelled: /'
done
