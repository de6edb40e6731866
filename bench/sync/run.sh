#!/usr/bin/env bash
# Sync figures of the launcher beside aria2c, all from one run, against
# Debian's nginx in a network namespace of the script's own whose loopback
# delays each packet 15 ms (a 30 ms round trip) with tc netem:
#
#   2,000 files of 2 KiB:     bench_sync | aria2c -j16 (same URL list)
#   10,000 files of 2 KiB:    the same
#   8 files, BIG_MIB in all,
#   with 0.5 % loss too:      bench_sync | aria2c -x8 -s8 -j8 -k4M
#   requests of a sync of the 10,000 files where nothing changed (nginx's log)
#
# A kernel without netem gets bench/lib/delay_proxy.py in front of nginx
# instead (15 ms each way, a round trip per new connection; no loss).
#
# usage: bench/sync/run.sh [BUILD_DIR]     (default: build/release)
# RUNS=n timed runs per command (default 3); BIG_MIB=n total of the large
# files (default 1024); ROUNDS picks rounds (default "k2 k10 nochange big"). Needs root for the namespace (none is made when the
# script already runs in one whose only link is loopback). Files go to a
# fresh folder under $TMPDIR (default /tmp), removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
build=$(cd "$build" && pwd)

if [ "$(ip -o link show | cut -d: -f2 | tr -d ' ')" != lo ]; then
  [ "$(id -u)" -eq 0 ] || { echo "run as root: the benchmark makes a network namespace of its own" >&2; exit 1; }
  exec unshare --net -- "$0" "$build"
fi
ip link set lo up
# tc netem where the kernel has it; else a relay that delays in user space
# (no loss can be made there: the loss round then runs with the delay alone).
if tc qdisc replace dev lo root netem delay 15ms 2>/dev/null; then netem=1; else netem=0; fi

bin=$build/bin/bench_sync
runs=${RUNS:-3}
big_mib=${BIG_MIB:-1024}
for tool in nginx curl aria2c hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "missing $bin: cmake --preset release && cmake --build build/release --target bench_sync" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/taldrove-sync-bench.XXXXXX")
. "$here/../lib/nginx.sh"
cleanup() {
  [ -n "${proxy_pid:-}" ] && kill "$proxy_pid" 2>/dev/null
  nginx_stop
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www"

echo "generating test files in $work ..."
# files DIR COUNT SIZE: the files and, for both tools, the same list of them.
python3 - "$work" <<'PY'
import hashlib, os, sys
work = sys.argv[1]
def make(name, count, size):
    os.makedirs(f"{work}/www/{name}", exist_ok=True)
    with open(f"{work}/{name}.files", "w") as files:
        for i in range(count):
            data = os.urandom(size)
            rel = f"{name}/f{i:05d}.bin"
            with open(f"{work}/www/{rel}", "wb") as f:
                f.write(data)
            files.write(f"{rel}\t{size}\t{hashlib.sha256(data).hexdigest()}\n")
make("k2", 2000, 2048)
make("k10", 10000, 2048)
make("big", 8, int(os.environ.get("BIG_MIB", "1024")) * 1024 * 1024 // 8)
PY
chmod -R a+rX "$work/www"

nginx_start "$work" k2/f00000.bin "access_log $work/access.log;" "keepalive_requests 100000;"
base=http://127.0.0.1:$nginx_port
proxy_pid=
if [ "$netem" = 0 ]; then
  proxy_port=$((nginx_port + 1))
  python3 "$here/../lib/delay_proxy.py" "$proxy_port" "$nginx_port" 15 > "$work/proxy.out" &
  proxy_pid=$!
  for _ in $(seq 50); do grep -q ready "$work/proxy.out" 2>/dev/null && break; sleep 0.1; done
  base=http://127.0.0.1:$proxy_port
  echo "no netem in this kernel: a 30 ms round trip through bench/lib/delay_proxy.py (no loss)"
fi
for set in k2 k10 big; do
  awk -F'\t' -v b="$base" '{ printf "%s/%s\t%s\t%s\t%s\n", b, $1, $1, $2, $3 }' "$work/$set.files" > "$work/$set.list"
  awk -F'\t' -v b="$base" '{ printf "%s/%s\n  out=%s\n", b, $1, $1 }' "$work/$set.files" > "$work/$set.aria"
done

median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

round() {
  local title=$1 set=$2 aria_opts=$3 csv=$work/$2.csv
  echo
  echo "== $title"
  hyperfine --style basic --runs "$runs" --export-csv "$csv" \
    --prepare "rm -rf $work/out && mkdir -p $work/out" \
    -n launcher "$bin $work/$set.list $work/out/launcher $work/out/state" \
    -n aria2c "aria2c -q $aria_opts --file-allocation=none --auto-file-renaming=false -i $work/$set.aria -d $work/out/aria"
  local l a
  l=$(median "$csv" launcher); a=$(median "$csv" aria2c)
  printf 'median  launcher %7.3f s   aria2c %7.3f s   aria2c/launcher = %s (goal >= 1.0)\n' "$l" "$a" "$(ratio "$a" "$l")"
}

rounds=" ${ROUNDS:-k2 k10 nochange big} "
[[ $rounds == *" k2 "* ]] && round "2,000 files of 2 KiB, 30 ms round trip" k2 "-j16"
[[ $rounds == *" k10 "* ]] && round "10,000 files of 2 KiB, 30 ms round trip" k10 "-j16"

if [[ $rounds == *" nochange "* ]]; then
echo
echo "== requests of a sync of 10,000 files where nothing changed"
rm -rf "$work/out" && mkdir -p "$work/out"
"$bin" "$work/k10.list" "$work/out/launcher" "$work/out/state"
# Files written moments ago share the clock tick of their check: one more
# sync lets the index vouch for them, as a player's next launch would.
sleep 2.1
"$bin" "$work/k10.list" "$work/out/launcher" "$work/out/state"
: > "$work/access.log"
"$bin" "$work/k10.list" "$work/out/launcher" "$work/out/state"
echo "file requests: $(wc -l < "$work/access.log") (the app adds its one conditional manifest request, a 304)"
fi

if [[ $rounds != *" big "* ]]; then
  :
elif [ "$netem" = 1 ]; then
  tc qdisc replace dev lo root netem delay 15ms loss 0.5%
  round "8 files, $big_mib MiB in all, 30 ms round trip, 0.5 % loss" big "-x8 -s8 -j8 -k4M"
else
  round "8 files, $big_mib MiB in all, 30 ms round trip (no loss: no netem)" big "-x8 -s8 -j8 -k4M"
fi
