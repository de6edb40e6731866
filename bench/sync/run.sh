#!/usr/bin/env bash
# Sync figures of the launcher beside aria2c, all from one run. Debian's nginx
# serves in a network namespace of the script's own; the launcher and aria2c
# run in a second one, joined to it by an emulated link (bench/lib/link.sh:
# a TUN device on each side, every IP packet held 15 ms each way, a 30 ms
# round trip; 0.5 % of packets lost each way for the large files). Kernel
# TCP meets a true round trip and true loss there (handshakes, slow start,
# retransmissions, congestion control); this kernel has no netem.
#
#   2,000 files of 2 KiB:     bench_sync | aria2c -j16 (same URL list) | curl -Z --parallel-max 16
#   10,000 files of 2 KiB:    the same
#   8 files, BIG_MIB in all,
#   with 0.5 % loss too:      bench_sync | aria2c -x8 (same 8 files)
#   requests of a sync of the 10,000 files where nothing changed (nginx's log)
#
# Every aria2c run also has -q --file-allocation=none --auto-file-renaming=false
# (output only). ARIA_BIG replaces "-x8" of the large files' round, e.g.
# ARIA_BIG="-x8 -s8 -j8 -k4M" to fetch all 8 files at once in 8 ranges each.
#
# usage: bench/sync/run.sh [BUILD_DIR]     (default: build/release)
# Needs root (namespaces, TUN devices) and the targets bench_sync and
# link_emulator. RUNS=n timed runs per command (default 3); BIG_MIB=n total
# of the large files (default 1024); SMALL=n and MANY=n the counts of the two
# small sets (default 2000 and 10000); DELAY_MS one-way delay (default 15);
# LOSS percent lost in the large files' round (default 0.5); MTU of the link
# (default 1500); ROUNDS picks rounds (default "k2 k10 nochange big").
# Files go to a fresh folder under $TMPDIR (default /tmp), removed at the end.
#
# Figures of one run of `sudo bench/sync/run.sh build/release` (defaults,
# RUNS=3, medians; 2 shared cores, load average 2.8-4.7 during it; ping over
# the link 30.3/31.3/38.7 ms min/avg/max):
#   2,000 files:   launcher 4.42 s   aria2c -j16 35.5 s (8.04x)   curl -Z 4.25 s (0.96x)
#   10,000 files:  launcher 22.7 s   aria2c -j16 62.1 s (2.74x)   curl -Z 20.0 s (0.88x)
#   no-change sync of 10,000 files: 0 file requests (the app's manifest 304 makes 1)
#   1 GiB in 8 files, 0.5 % loss:  launcher 15.2 s   aria2c -x8 16.5 s (1.08x);
#     the emulator lost 22,243 of the server's packets, its TCP sent 22,164 again
# aria2c's time for small files swings from run to run (62 to 184 s for the
# 10,000 on this machine): it spends about 0.3 s a file per slot even on
# plain loopback. curl -Z is the steadier reference there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build/release}
build=$(cd "$build" && pwd)

[ "$(id -u)" -eq 0 ] || { echo "run as root: the benchmark makes network namespaces and TUN devices" >&2; exit 1; }
if [ -z "${TALDROVE_BENCH_OWN_NS:-}" ]; then
  TALDROVE_BENCH_OWN_NS=1 exec unshare --net -- "$0" "$build"
fi
ip link set lo up

bin=$build/bin/bench_sync
emulator=$build/bin/link_emulator
runs=${RUNS:-3}
big_mib=${BIG_MIB:-1024}
small=${SMALL:-2000}
many=${MANY:-10000}
delay_ms=${DELAY_MS:-15}
loss=${LOSS:-0.5}
mtu=${MTU:-1500}
aria_big=${ARIA_BIG:--x8}
for tool in nginx curl aria2c hyperfine python3 nsenter; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done
for target in "$bin" "$emulator"; do
  [ -x "$target" ] || { echo "missing $target: cmake --preset release && cmake --build build/release --target bench_sync link_emulator" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/taldrove-sync-bench.XXXXXX")
. "$here/../lib/nginx.sh"
. "$here/../lib/link.sh"
cleanup() {
  nginx_stop
  link_remove
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www"

echo "generating test files in $work ..."
# make NAME COUNT SIZE: the files and, for both tools, the same list of them.
SMALL=$small MANY=$many BIG_MIB=$big_mib python3 - "$work" <<'PY'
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
make("k2", int(os.environ["SMALL"]), 2048)
make("k10", int(os.environ["MANY"]), 2048)
make("big", 8, int(os.environ["BIG_MIB"]) * 1024 * 1024 // 8)
PY
chmod -R a+rX "$work/www"

# The link first: nginx listens on its address, and port 80 is free in a
# namespace of this script's own.
link_start "$emulator" -d "$delay_ms" -m "$mtu"
nginx_start "$work" k2/f00000.bin "listen $link_server_ip:80; access_log $work/access.log;" "keepalive_requests 100000;"
base=http://$link_server_ip
echo "round trip through the link (ping from the client's namespace):"
"${link_exec[@]}" ping -c 10 -i 0.2 -q "$link_server_ip" | tail -1
for set in k2 k10 big; do
  awk -F'\t' -v b="$base" '{ printf "%s/%s\t%s\t%s\t%s\n", b, $1, $1, $2, $3 }' "$work/$set.files" > "$work/$set.list"
  awk -F'\t' -v b="$base" '{ printf "%s/%s\n  out=%s\n", b, $1, $1 }' "$work/$set.files" > "$work/$set.aria"
  awk -F'\t' -v b="$base" '{ printf "url = \"%s/%s\"\noutput = \"%s\"\n", b, $1, $1 }' "$work/$set.files" > "$work/$set.curl"
done

median() { awk -F, -v n="$2" 'NR > 1 && $1 == n { print $4 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# TCP segments this namespace (the server's side) has sent again.
retransmitted() { awk '$1 == "Tcp:" && !n { for (i = 2; i <= NF; i++) col[$i] = i; n = 1; next } $1 == "Tcp:" { print $col["RetransSegs"] }' /proc/net/snmp; }

# round TITLE SET ARIA_OPTIONS CURL LINK_OPTIONS...: a fresh link with those
# options, then the launcher and aria2c (and curl's parallel transfers when
# CURL is 1) RUNS times each over the same list, client side.
round() {
  local title=$1 set=$2 aria_opts=$3 with_curl=$4 csv=$work/$2.csv
  shift 4
  link_start "$emulator" -d "$delay_ms" -m "$mtu" "$@"
  : > "$link_log"
  echo
  echo "== $title"
  echo "   load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  local curl_cmd=()
  [ "$with_curl" = 1 ] && curl_cmd=(-n curl "${link_exec[*]} curl -sSf -Z --parallel-max 16 --create-dirs --output-dir $work/out/curl -K $work/$set.curl")
  local resent
  resent=$(retransmitted)
  hyperfine --style basic --runs "$runs" --export-csv "$csv" \
    --prepare "rm -rf $work/out && mkdir -p $work/out" \
    -n launcher "${link_exec[*]} $bin $work/$set.list $work/out/launcher $work/out/state" \
    -n aria2c "${link_exec[*]} aria2c -q $aria_opts --file-allocation=none --auto-file-renaming=false -i $work/$set.aria -d $work/out/aria" \
    "${curl_cmd[@]}"
  resent=$(($(retransmitted) - resent))
  local l a c
  l=$(median "$csv" launcher); a=$(median "$csv" aria2c)
  printf 'median  launcher %7.3f s   aria2c %7.3f s   aria2c/launcher = %s (goal >= 1.0)\n' "$l" "$a" "$(ratio "$a" "$l")"
  if [ "$with_curl" = 1 ]; then
    c=$(median "$csv" curl)
    printf 'median  curl -Z  %7.3f s   curl/launcher = %s (a second reference)\n' "$c" "$(ratio "$c" "$l")"
  fi
  echo "   kernel drops at the link's devices: $(link_drops)"
  link_stop
  sed 's/^/   /' "$link_log"
  echo "   TCP segments the server sent again: $resent"
}

rounds=" ${ROUNDS:-k2 k10 nochange big} "
[[ $rounds == *" k2 "* ]] && round "$small files of 2 KiB, $((2 * delay_ms)) ms round trip; aria2c -j16" k2 "-j16" 1
[[ $rounds == *" k10 "* ]] && round "$many files of 2 KiB, $((2 * delay_ms)) ms round trip; aria2c -j16" k10 "-j16" 1

if [[ $rounds == *" nochange "* ]]; then
  link_start "$emulator" -d "$delay_ms" -m "$mtu"
  echo
  echo "== requests of a sync of $many files where nothing changed"
  rm -rf "$work/out" && mkdir -p "$work/out"
  sync_many() { "${link_exec[@]}" "$bin" "$work/k10.list" "$work/out/launcher" "$work/out/state"; }
  sync_many
  # Files written moments ago share the clock tick of their check: one more
  # sync lets the index vouch for them, as a player's next launch would.
  sleep 2.1
  sync_many
  : > "$work/access.log"
  sync_many
  echo "file requests: $(wc -l < "$work/access.log") (goal <= 2; the app adds its one conditional manifest request, a 304)"
fi

if [[ $rounds == *" big "* ]]; then
  round "8 files, $big_mib MiB in all, $((2 * delay_ms)) ms round trip, $loss % loss each way; aria2c $aria_big" \
    big "$aria_big" 0 -l "$loss"
fi
