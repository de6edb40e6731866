#!/usr/bin/env python3
"""Start-up time and memory of the launcher's window under Xvfb.

For each variant, a fresh process (and a fresh HOME) is started again and
again, in turns with the other variants; the figures are medians:
  first call  process start -> the page's first bound call reaching the shell
  main        RSS and PSS of the launcher process
  children    PSS of WebKit's processes (web, network)
The reference is the same window showing a tiny test page (no fonts, images
or framework), from the same run; the ratio is launcher / reference.

  startup_bench.py PROBE [RUNS] [NAME=PAGE_DIR ...]    (re-runs itself under xvfb-run)

Each NAME=PAGE_DIR adds a variant: the built page in PAGE_DIR (a variant of
frontend/dist, say an earlier version or a change under study), shown by the
probe's --page-dir.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

VARIANTS = [
    ("launcher page, compositing off (shipped)", ["--real-page"]),
    ("launcher page, compositing on", ["--real-page", "--compositing"]),
    ("launcher page, sandbox off", ["--real-page", "--no-sandbox"]),
    ("reference: tiny page, compositing off", []),
]


def smaps(pid):
    out = {"Rss": 0, "Pss": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in out:
                    out[key] = int(rest.split()[0]) * 1024
    except OSError:
        pass
    return out


def descendants(root):
    parent = {}
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                with open(f"/proc/{d}/stat") as f:
                    parent[int(d)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [root]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parent.items() if pp == p]
        found += kids
        todo += kids
    return found


def run_once(probe, args):
    home = tempfile.mkdtemp(prefix="taldrove-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
               XDG_CONFIG_HOME=home + "/config", NO_AT_BRIDGE="1")
    start = time.time_ns()
    proc = subprocess.Popen([probe] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                            text=True, start_new_session=True)
    try:
        first = None
        deadline = time.time() + 60
        while time.time() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            if line.startswith("FIRST-CALL "):
                first = (int(line.split()[1]) - start) / 1e9
                break
        if first is None:
            raise RuntimeError("no bridge call within 60 s")
        time.sleep(3)  # let the page settle before reading memory
        main = smaps(proc.pid)
        kids = [smaps(k) for k in descendants(proc.pid)]
        return first, main["Rss"], main["Pss"], sum(k["Pss"] for k in kids), sum(k["Rss"] for k in kids)
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if not os.environ.get("TALDROVE_BENCH_INNER"):
        os.environ["TALDROVE_BENCH_INNER"] = "1"
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x800x24 -nolisten tcp", sys.executable]
                  + sys.argv)
    probe = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    variants = list(VARIANTS[:-1])
    for extra in sys.argv[3:]:
        name, _, page_dir = extra.partition("=")
        variants.append((f"{name} (--page-dir)", ["--page-dir", page_dir]))
    variants.append(VARIANTS[-1])
    results = {name: [] for name, _ in variants}
    run_once(probe, ["--real-page"])  # warm the page cache; not counted
    for _ in range(runs):
        for name, args in variants:
            results[name].append(run_once(probe, args))

    mb = 1024 * 1024
    med = {name: [statistics.median(col) for col in zip(*rows)] for name, rows in results.items()}
    print(f"window start-up under Xvfb, medians of {runs} runs")
    print(f"{'variant':44} {'first call':>10} {'main RSS':>9} {'main PSS':>9} {'child PSS':>10} {'total PSS':>10}")
    for name, (first, rss, pss, kpss, _krss) in med.items():
        print(f"{name:44} {first:9.2f}s {rss / mb:7.0f}MB {pss / mb:7.0f}MB {kpss / mb:8.0f}MB {(pss + kpss) / mb:8.0f}MB")
    ref = med[variants[-1][0]]
    for name, _ in variants[:-1]:
        m = med[name]
        print(f"ratio {name} / reference: first call {m[0] / ref[0]:.2f}, total PSS {(m[2] + m[3]) / (ref[2] + ref[3]):.2f}")


if __name__ == "__main__":
    main()
