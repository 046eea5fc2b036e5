#!/usr/bin/env python3
"""Time and memory to watch an existing tree: dirmon's watch engine against
`inotifywait -m -r` (Debian's inotify-tools) and the bare reader
(bench/min_inotify_reader -r: readdir and a watch by path per directory) on
the same trees, in one run; and watchman (a private server: from its `watch`
command to the answer of a `clock` query, its resident memory then) when it
is installed, without it otherwise.

    bench/watch_setup.py BUILD_DIR [--runs N] [--sizes 10000,100000]

Prints one line per run and the medians. Each tree is made of directories
only (100 per level), in a fresh temporary folder that is removed afterwards.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import watchman_peer  # noqa: E402


def make_tree(root, directories):
    made = 0
    level = [root]
    while made < directories:
        next_level = []
        for parent in level:
            for i in range(100):
                if made == directories:
                    break
                path = os.path.join(parent, "d%02d" % i)
                os.mkdir(path)
                next_level.append(path)
                made += 1
        level = next_level
    return made + 1  # the root is watched too


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key):
                return int(line.split()[1])
    return -1


def run_dirmon(tool, root):
    out = subprocess.run([tool, root], check=True, capture_output=True, text=True).stdout
    fields = dict(item.split("=") for item in out.split())
    return float(fields["setup_ms"]), int(fields["rss_kb"]), int(fields["directories"])


def run_inotifywait(root):
    start = time.monotonic()
    proc = subprocess.Popen(["inotifywait", "-m", "-r", root],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if "Watches established" in line:
                elapsed = (time.monotonic() - start) * 1000
                return elapsed, status_kb(proc.pid, "VmRSS:")
        raise RuntimeError("inotifywait ended early")
    finally:
        proc.kill()
        proc.wait()


def run_min_reader(tool, root):
    start = time.monotonic()
    proc = subprocess.Popen([tool, "-r", root], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        for line in proc.stderr:
            if line.startswith("ready"):
                elapsed = (time.monotonic() - start) * 1000
                return elapsed, status_kb(proc.pid, "VmRSS:")
        raise RuntimeError("min_inotify_reader ended early")
    finally:
        proc.kill()
        proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sizes", default="10000,100000")
    args = parser.parse_args()
    tool = os.path.join(args.build, "bench", "watch_setup")
    reader = os.path.join(args.build, "bench", "min_inotify_reader")
    have_watchman = watchman_peer.available()
    for size in (int(s) for s in args.sizes.split(",")):
        base = tempfile.mkdtemp(prefix="dirmon-setup-")
        try:
            count = make_tree(base, size)
            ours, theirs, bare, peer = [], [], [], []
            for run in range(args.runs):
                ms, rss, dirs = run_dirmon(tool, base)
                assert dirs == count, (dirs, count)
                ours.append((ms, rss))
                theirs.append(run_inotifywait(base))
                bare.append(run_min_reader(reader, base))
                extra = ""
                if have_watchman:
                    wms, wrss, widle = watchman_peer.watch_setup(base)
                    peer.append((wms, wrss))
                    extra = " | watchman %.0f ms %d kB RSS (%d kB idle)" % (wms, wrss, widle)
                print("%7d dirs run %d: dirmon %.0f ms %d kB RSS | inotifywait %.0f ms %d kB RSS"
                      " | bare reader %.0f ms %d kB RSS%s"
                      % (count, run + 1, ms, rss, theirs[-1][0], theirs[-1][1], bare[-1][0], bare[-1][1], extra),
                      flush=True)
            om = statistics.median(t for t, _ in ours)
            tm = statistics.median(t for t, _ in theirs)
            orss = statistics.median(r for _, r in ours)
            trss = statistics.median(r for _, r in theirs)
            bm = statistics.median(t for t, _ in bare)
            brss = statistics.median(r for _, r in bare)
            print("%7d dirs median: dirmon %.0f ms, %.1f MB RSS | inotifywait %.0f ms, %.1f MB RSS"
                  " | bare reader %.0f ms, %.1f MB RSS | time ratio dirmon/inotifywait %.2f, dirmon/bare %.2f"
                  % (count, om, orss / 1024, tm, trss / 1024, bm, brss / 1024, om / tm, om / bm), flush=True)
            if peer:
                wm = statistics.median(t for t, _ in peer)
                wrss = statistics.median(r for _, r in peer)
                print("%7d dirs median: watchman %.0f ms, %.1f MB RSS | dirmon/watchman time %.2f, memory %.2f"
                      % (count, wm, wrss / 1024, om / wm, orss / wrss), flush=True)
        finally:
            shutil.rmtree(base)


if __name__ == "__main__":
    main()
