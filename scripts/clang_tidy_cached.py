#!/usr/bin/env python3
"""Runs clang-tidy over the project's translation units, two at a time, and
fails on any warning.

A unit that passed is remembered, keyed on what decides its result: the
preprocessed source with its comments (so every header it reads and every
NOLINT count), its compile flags, the clang-tidy version and every
.clang-tidy file. Unless one of those changes, the unit is not checked again:
a whole-tree run costs about as long as the build itself, and most runs
change a handful of units. Failures are never remembered, so a unit with a
warning fails every run until it is fixed.

Usage: clang_tidy_cached.py BUILD_DIR [PATH_PREFIX...]
  BUILD_DIR    a tree configured with CMAKE_EXPORT_COMPILE_COMMANDS
  PATH_PREFIX  source folders to check, relative to the project (default:
               src tools tests bench)
Environment: TALDROVE_TIDY_CACHE (default ~/.cache/taldrove/clang-tidy),
TALDROVE_TIDY_JOBS (default 2).
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

TIDY = "clang-tidy-16"
CLANG = "clang++-16"
CLANG_C = "clang-16"
# clang 16 knows C++23 as c++2b, and g++ 12's <expected> wants concepts
# announced at the C++20 level, which clang 16 has but does not claim.
EXTRA = ["-std=c++2b", "-U__cpp_concepts", "-D__cpp_concepts=202002L", "-Wno-builtin-macro-redefined"]


def extra_args(source):
    """The flags above are for C++ units only; a C unit keeps its own."""
    return [] if source.endswith(".c") else EXTRA


def tidy_args(source):
    """The naming rule is the C++ one: a C unit keeps C's snake_case, beside
    the C interfaces it calls."""
    return ["--checks=-readability-identifier-naming"] if source.endswith(".c") else []


def compile_args(entry):
    if "arguments" in entry:
        args = list(entry["arguments"])
    else:
        args = shlex.split(entry["command"])
    out = []
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a == "-o":
            skip = True
            continue
        if a == "-c" or a == entry["file"] or a.startswith("-std="):
            continue
        out.append(a)
    return out


def unit_key(root, entry, fixed):
    """The hash of everything that decides the unit's result, or None when it
    does not preprocess (clang-tidy then reports the error itself)."""
    args = compile_args(entry)
    pre = subprocess.run([CLANG_C if entry["file"].endswith(".c") else CLANG, *args, *extra_args(entry["file"]), "-E", "-C",
                          entry["file"]], cwd=entry["directory"],
                         capture_output=True)
    if pre.returncode != 0:
        return None
    h = hashlib.sha256(fixed)
    # The project's own path is left out, so a clone elsewhere reuses results.
    for part in (" ".join(args).encode(), pre.stdout):
        h.update(part.replace(root.encode(), b"@ROOT@"))
        h.update(b"\0")
    return h.hexdigest()


def check(root, build, cache, entry, fixed):
    key = unit_key(root, entry, fixed)
    stamp = os.path.join(cache, key) if key else None
    if stamp and os.path.exists(stamp):
        return entry["file"], True, True, ""
    run = subprocess.run([TIDY, "-p", build, "--quiet", "--warnings-as-errors=*",
                          *tidy_args(entry["file"]), *[f"--extra-arg={a}" for a in extra_args(entry["file"])], entry["file"]],
                         capture_output=True, text=True)
    ok = run.returncode == 0 and "warning:" not in run.stdout and "error:" not in run.stdout
    if ok and stamp:
        tmp = f"{stamp}.{os.getpid()}.tmp"
        with open(tmp, "x"):
            pass
        os.replace(tmp, stamp)
    text = run.stdout
    if not ok:
        # clang-tidy prints its counts on stderr; keep the lines that say what failed.
        text += "".join(l + "\n" for l in run.stderr.splitlines() if "error" in l and "warnings generated" not in l)
    return entry["file"], ok, False, text


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    build = os.path.realpath(sys.argv[1])
    prefixes = sys.argv[2:] or ["src", "tools", "tests", "bench"]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    wanted = tuple(os.path.join(root, p) + os.sep for p in prefixes)
    units = sorted((e for e in entries if os.path.realpath(e["file"]).startswith(wanted)), key=lambda e: e["file"])

    cache = os.environ.get("TALDROVE_TIDY_CACHE") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "taldrove", "clang-tidy")
    os.makedirs(cache, exist_ok=True)
    version = subprocess.run([TIDY, "--version"], capture_output=True, check=True).stdout
    configs = set(subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "*.clang-tidy"],
                                 cwd=root, capture_output=True, text=True, check=True).stdout.split())
    read = {}

    def fixed_part(source):
        """The clang-tidy version and the .clang-tidy files that apply to `source`."""
        h = hashlib.sha256(version)
        folder = os.path.relpath(os.path.dirname(os.path.realpath(source)), root)
        while True:
            config = os.path.normpath(os.path.join(folder, ".clang-tidy"))
            if config in configs:
                if config not in read:
                    with open(os.path.join(root, config), "rb") as f:
                        read[config] = f.read()
                h.update(config.encode() + b"\0" + read[config] + b"\0")
            if folder in ("", "."):
                return h.digest()
            folder = os.path.dirname(folder)

    jobs = int(os.environ.get("TALDROVE_TIDY_JOBS", "2"))
    start = time.monotonic()
    failed, reused = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(check, root, build, cache, e, fixed_part(e["file"])) for e in units]
        for fut in concurrent.futures.as_completed(futures):
            name, ok, hit, text = fut.result()
            reused += hit
            if not ok:
                failed.append(os.path.relpath(name, root))
                sys.stdout.write(text)
                sys.stdout.flush()
    took = time.monotonic() - start
    print(f"clang-tidy: {len(units)} units, {reused} unchanged since they last passed, "
          f"{len(units) - reused} checked, {len(failed)} with warnings, {took:.0f} s")
    for name in sorted(failed):
        print(f"clang-tidy: warnings in {name}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
