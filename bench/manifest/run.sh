#!/usr/bin/env bash
# Manifest build benchmark: `taldrove-manifest build` over a ~400 MiB patch
# folder (three 100 MiB incompressible archives, about a thousand files of
# 4-200 KiB) against sha256sum over the same files, run two at a time on the
# machine's cores (xargs -P) as the tool hashes on all cores. One hyperfine
# run; prints medians, files/s, MB/s and the ratio. Both read from the page
# cache after the warm-up, so this measures hashing and walking, not the disk.
#
#   bench/manifest/run.sh [BUILD_DIR]     (default build/release; the release preset)
#
# The folder is made under $BENCH_DIR (default /tmp/taldrove-bench-manifest)
# on first use and kept; nothing is written to the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
bin=$build/bin/taldrove-manifest
work=${BENCH_DIR:-/tmp/taldrove-bench-manifest}
runs=${RUNS:-7}
jobs=$(nproc)
[ -x "$bin" ] || { echo "missing $bin: cmake --preset release && cmake --build build/release --target taldrove-manifest" >&2; exit 1; }
for tool in hyperfine sha256sum python3 xargs; do
  command -v $tool >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

src=$work/patches
if [ ! -f "$work/.complete" ]; then
  echo "making $src ..." >&2
  rm -rf "$work" && mkdir -p "$src/Data/enUS" "$src/Interface/AddOns"
  for i in 1 2 3; do head -c $((100 << 20)) /dev/urandom > "$src/Data/patch-$i.MPQ"; done
  python3 - "$src/Interface/AddOns" <<'PY'
import os, random, sys
random.seed(11)
base = sys.argv[1]
for i in range(1000):
    d = os.path.join(base, f"Addon{i % 50:02d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"file{i:04d}.lua"), "wb") as f:
        f.write(os.urandom(random.randint(4 << 10, 200 << 10)))
PY
  touch "$work/.complete"
fi

files=$(find "$src" -type f | wc -l)
bytes=$(find "$src" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "folder: $files files, $((bytes >> 20)) MiB; $jobs cores"

json=$work/hyperfine.json
hyperfine --warmup 1 --runs "$runs" --export-json "$json" \
  -n taldrove-manifest "$bin build --dir $src --base-url https://cdn.example/p --server-id r --client-version 3.3.5a --realmlist h > /dev/null" \
  -n "sha256sum -P$jobs" "cd $src && find . -type f -print0 | xargs -0 -P $jobs -n 128 sha256sum > /dev/null" >&2

python3 - "$json" "$files" "$bytes" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
files, size = int(sys.argv[2]), int(sys.argv[3])
med = {r["command"]: r["median"] for r in data["results"]}
tool, ref = med["taldrove-manifest"], [v for k, v in med.items() if k != "taldrove-manifest"][0]
print(f"taldrove-manifest build: median {tool:.3f} s  {files / tool:,.0f} files/s  {size / tool / 1e6:,.0f} MB/s")
print(f"sha256sum (parallel):    median {ref:.3f} s  {files / ref:,.0f} files/s  {size / ref / 1e6:,.0f} MB/s")
print(f"ratio (tool / sha256sum time): {tool / ref:.2f}")
PY
