#!/usr/bin/env bash
# Extraction benchmark: a ~800 MiB archive of mixed files (a few large
# incompressible ones, a couple of thousand small text files) unpacked into a
# fresh folder by the launcher's extractor, bsdtar and Info-ZIP unzip, in one
# hyperfine run; prints the medians and the ratios. "launcher-1t" is the same
# extractor kept to the calling thread, to show what its worker threads buy.
#
#   bench/extract/run.sh [BUILD_DIR]     (default build/release; the release preset)
#
# The archive is made under $BENCH_DIR (default /tmp/taldrove-bench-extract)
# on first use and kept there for later runs; nothing is written to the tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
bin=$build/bin/bench_extract
work=${BENCH_DIR:-/tmp/taldrove-bench-extract}
runs=${RUNS:-5}
[ -x "$bin" ] || { echo "missing $bin: cmake --preset release && cmake --build build/release --target bench_extract" >&2; exit 1; }
for tool in hyperfine bsdtar unzip zip python3; do
  command -v $tool >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

archive=$work/client.zip
if [ ! -f "$archive" ]; then
  echo "making $archive ..." >&2
  src=$work/src
  rm -rf "$src" && mkdir -p "$src/Data/enUS" "$src/Interface/AddOns"
  # Large incompressible files, as the game's MPQ archives are: 4 x 180 MiB.
  for i in 1 2 3 4; do head -c $((180 << 20)) /dev/urandom > "$src/Data/patch-$i.MPQ"; done
  head -c $((6 << 20)) /dev/urandom > "$src/Wow.exe"
  # 2000 small text files of 4-60 KiB in 40 folders.
  python3 - "$src/Interface/AddOns" <<'PY'
import os, random, sys
random.seed(7)
words = [w.strip() for w in "local function end if then else return self for in pairs do nil true false".split()]
base = sys.argv[1]
for i in range(2000):
    d = os.path.join(base, f"Addon{i % 40:02d}")
    os.makedirs(d, exist_ok=True)
    size = random.randint(4 << 10, 60 << 10)
    text = []
    n = 0
    while n < size:
        line = " ".join(random.choice(words) for _ in range(10)) + f" -- {i} {n}\n"
        text.append(line)
        n += len(line)
    with open(os.path.join(d, f"file{i:04d}.lua"), "w") as f:
        f.write("".join(text))
PY
  # Stored MPQs (deflate would not shrink them), deflated text.
  (cd "$src" && zip -q -r -n .MPQ "$archive" .)
  rm -rf "$src"
fi
ls -l "$archive" >&2

out=$work/out
json=$work/result.json
hyperfine --runs "$runs" --warmup 1 --export-json "$json" \
  --prepare "rm -rf '$out' && mkdir -p '$out'" \
  -n launcher "'$bin' '$archive' '$out'" \
  -n launcher-1t "'$bin' '$archive' '$out' 0" \
  -n bsdtar "bsdtar -xf '$archive' -C '$out'" \
  -n info-zip "unzip -q -o '$archive' -d '$out'"
rm -rf "$out"

python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
med = {k: v["median"] for k, v in r.items()}
print()
for k in ("launcher", "launcher-1t", "bsdtar", "info-zip"):
    print(f"{k:11s} median {med[k]:.3f} s  (min {r[k]['min']:.3f}, max {r[k]['max']:.3f})")
print(f"launcher vs bsdtar:   {med['bsdtar'] / med['launcher']:.2f}x  (>1 means the launcher is faster)")
print(f"launcher vs info-zip: {med['info-zip'] / med['launcher']:.2f}x")
print(f"launcher-1t vs bsdtar: {med['bsdtar'] / med['launcher-1t']:.2f}x")
for k, v in r.items():
    print(f"{k:11s} runs " + " ".join(f"{t:.2f}" for t in v["times"]) + f"  user {v['user']:.2f} s, system {v['system']:.2f} s")
PY
