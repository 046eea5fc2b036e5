#!/usr/bin/env python3
"""The two watch backends side by side, in one run (needs root for fanotify):

    bench/backends.py BUILD_DIR [--runs N] [--sizes 10000,100000,500000]
                      [--flood 100000]

1. Ready on an existing tree of directories only (100 per level): dirmon with
   fanotify and with inotify (`bench/watch_setup DIR BACKEND`: StartWatch to
   the Ready status, resident memory then) and `inotifywait -m -r` (start to
   "Watches established.").
2. COUNT creations in the watched tree while another process makes COUNT
   creations elsewhere on the same filesystem (`bench/backend_flood`): rows
   lost, drain time, CPU time of the watching process, its peak memory.

Prints each run and the medians. BUILD_DIR must hold the bench targets
(configured with -DDIRMON_BUILD_BENCH=ON).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from watch_setup import make_tree, run_inotifywait  # noqa: E402


FAILED = (float("nan"), 0)


def run_watch_setup(tool, root, backend):
    out = subprocess.run([tool, root, backend], check=True, capture_output=True, text=True).stdout
    fields = dict(item.split("=") for item in out.split())
    if fields["phase"] != "2":  # not Ready: the inotify watch limit, say
        return FAILED
    return float(fields["setup_ms"]), int(fields["rss_kb"])


def run_inotifywait_or_fail(root):
    try:
        return run_inotifywait(root)
    except RuntimeError:  # it ended early: the watch limit
        return FAILED


def run_flood(tool, backend, count):
    base = tempfile.mkdtemp(prefix="dirmon-flood-")
    try:
        os.mkdir(os.path.join(base, "tree"))
        os.mkdir(os.path.join(base, "elsewhere"))
        out = subprocess.run([tool, backend, os.path.join(base, "tree"), os.path.join(base, "elsewhere"),
                              str(count)], check=True, capture_output=True, text=True).stdout
        return {k: float(v) for k, v in (item.split("=") for item in out.split())}
    finally:
        shutil.rmtree(base)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--sizes", default="10000,100000,500000")
    parser.add_argument("--flood", type=int, default=100000)
    args = parser.parse_args()
    setup = os.path.join(args.build, "bench", "watch_setup")
    flood = os.path.join(args.build, "bench", "backend_flood")

    for size in (int(s) for s in args.sizes.split(",") if s):
        base = tempfile.mkdtemp(prefix="dirmon-backends-")
        try:
            count = make_tree(base, size)
            results = {"fanotify": [], "inotify": [], "inotifywait": []}
            for run in range(args.runs):
                results["fanotify"].append(run_watch_setup(setup, base, "fanotify"))
                results["inotify"].append(run_watch_setup(setup, base, "inotify"))
                results["inotifywait"].append(run_inotifywait_or_fail(base))
                print("%7d dirs run %d: " % (count, run + 1) + " | ".join(
                    "%s %.1f ms %d kB" % (name, r[-1][0], r[-1][1]) for name, r in results.items()), flush=True)
            med = {name: (statistics.median(t for t, _ in r), statistics.median(m for _, m in r))
                   for name, r in results.items()}
            print("%7d dirs median: " % count + " | ".join(
                "%s %.1f ms %.1f MB" % (name, t, m / 1024) if m else "%s failed" % name
                for name, (t, m) in med.items())
                + " | inotify/fanotify %.0fx" % (med["inotify"][0] / max(med["fanotify"][0], 0.001)), flush=True)
        finally:
            shutil.rmtree(base)

    if args.flood:
        for backend in ("fanotify", "inotify"):
            runs = [run_flood(flood, backend, args.flood) for _ in range(args.runs)]
            for r in runs:
                print("flood %s: %s" % (backend, " ".join("%s=%.0f" % kv for kv in r.items())), flush=True)
            print("flood %s median: lost %.0f, drain %.0f ms, cpu %.0f ms, peak %.1f MB" % (
                backend, statistics.median(r["lost"] for r in runs), statistics.median(r["drain_ms"] for r in runs),
                statistics.median(r["cpu_ms"] for r in runs), statistics.median(r["hwm_kb"] for r in runs) / 1024),
                flush=True)


if __name__ == "__main__":
    main()
