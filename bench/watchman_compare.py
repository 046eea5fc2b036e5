#!/usr/bin/env python3
"""The overflow workload of reconstruct.py against watchman, side by side in
one run: the same tree and the same changes (20,000 files made, 2,000
deleted, 2,000 modified, 1,000 renamed) while the watcher is stopped with
SIGSTOP, then resumed.

    bench/watchman_compare.py [--dirmon-log BUILD/src/app/dirmon-log]
                              [--runs 3] [--tmp /tmp]

Each run does dirmon-log first (reconstruct.py's run, when --dirmon-log is
given), then watchman: a private server in the foreground watches the tree,
a clock is taken, the server process is stopped, the changes are made, the
server is resumed, and the query `since <clock>` (fields name, exists, new)
is asked every 0.2 s until its answer has not changed for 1 s. Skips
watchman, saying so, when it is not installed.

watchman answers with the state of each file that changed since the clock
(exists, new), not with the changes themselves: a created file shows as
exists+new, a deleted one as not existing, a modified one as existing and
not new, a rename as its old name gone and its new name new. "missing"
counts the paths of the burst (both names of a rename) absent from the
answer; "state" counts those present whose flags disagree with the change.
The time is from the end of the burst to the first answer equal to the
final one.
"""
import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reconstruct  # noqa: E402
import watchman_peer  # noqa: E402

POLL_S = 0.2
QUIET_S = 1.0
DEADLINE_S = 60


def expected_states(root):
    """name relative to ROOT -> (category, exists, new) after the burst."""
    states = {}
    for action, path in reconstruct.expected(root):
        name = os.path.relpath(path, root)
        if action == 1:
            states[name] = ("created", True, True)
        elif action == 2:
            states[name] = ("deleted", False, None)
        elif action == 3:
            states[name] = ("modified", True, False)
        else:
            states[name] = ("renamed (new name)", True, True)
    for i in range(1000):
        states["ren-%d" % i] = ("renamed (old name)", False, None)
    return states


def run_watchman(base):
    root = reconstruct.prepare(base)
    try:
        with watchman_peer.Server() as server:
            server.command("watch", root)
            time.sleep(0.5)
            clock = server.command("clock", root)["clock"]
            os.kill(server.pid, signal.SIGSTOP)
            reconstruct.burst(root)
            end = time.monotonic()
            os.kill(server.pid, signal.SIGCONT)
            answers = []  # (arrival, answer as a set of (name, exists, new))
            warnings = set()
            fresh = False
            last_change = None
            while time.monotonic() - end < DEADLINE_S:
                reply = server.command("query", root, {"since": clock, "fields": ["name", "exists", "new"]})
                now = time.monotonic()
                fresh = fresh or reply.get("is_fresh_instance", False)
                if "warning" in reply:
                    # The first part says why; the rest is advice on clearing it.
                    warnings.add(" ".join(reply["warning"].split("To resolve")[0].split()))
                files = frozenset((f["name"], f["exists"], f["new"]) for f in reply["files"])
                if not answers or files != answers[-1][1]:
                    last_change = now
                answers.append((now, files))
                if now - last_change >= QUIET_S:
                    break
                time.sleep(POLL_S)
            final = answers[-1][1]
            complete = next(t for t, files in answers if files == final) - end
            first = answers[0][0] - end
            rss = server.rss_kb()
            log = server.log()
    finally:
        shutil.rmtree(root)
    states = expected_states(root)
    got = {name: (exists, new) for name, exists, new in final}
    missing = {}
    wrong = {}
    for name, (category, exists, new) in states.items():
        if name not in got:
            missing[category] = missing.get(category, 0) + 1
        elif got[name][0] != exists or (new is not None and got[name][1] != new):
            wrong[category] = wrong.get(category, 0) + 1
    extra = sorted(name for name in got if name not in states)
    recrawled = any("recrawl" in w.lower() for w in warnings) or "recrawl" in log.lower()
    return {
        "files": len(final), "exists_new": sum(1 for _, e, n in final if e and n),
        "exists_old": sum(1 for _, e, n in final if e and not n),
        "gone": sum(1 for _, e, _n in final if not e),
        "missing": missing, "wrong": wrong, "extra": extra, "fresh": fresh,
        "recrawled": recrawled, "warnings": sorted(warnings), "complete": complete,
        "first": first, "polls": len(answers), "rss_kb": rss,
    }


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dirmon-log")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tmp", default="/tmp")
    args = parser.parse_args()
    with open("/proc/sys/fs/inotify/max_queued_events") as f:
        queue = int(f.read())
    print("fs.inotify.max_queued_events %d, load average %s" % (queue, load()), flush=True)
    have_watchman = watchman_peer.available()
    if not have_watchman:
        print("watchman not installed: skipped", flush=True)
    scratch = tempfile.mkdtemp(prefix="recon-data-")
    ours, theirs = [], []
    try:
        for run in range(args.runs):
            if args.dirmon_log:
                ours.append(reconstruct.run(args.dirmon_log, args.tmp, scratch))
                print("run %d dirmon-log: lost rows %d, reconstructed %d, missing %d,"
                      " end of burst to last reconstructed row %.3f s" % ((run + 1,) + ours[-1]), flush=True)
            if have_watchman:
                w = run_watchman(args.tmp)
                theirs.append(w)
                print("run %d watchman: %d files (%d exists+new, %d exists, %d gone), missing %s,"
                      " state differs %s, extra %s, recrawled %s, is_fresh_instance %s,"
                      " first answer %.3f s, complete %.3f s after the end of the burst (%d polls),"
                      " server %d kB RSS"
                      % (run + 1, w["files"], w["exists_new"], w["exists_old"], w["gone"],
                         w["missing"] or 0, w["wrong"] or 0, w["extra"][:5] or "none",
                         w["recrawled"], w["fresh"], w["first"], w["complete"], w["polls"], w["rss_kb"]),
                      flush=True)
                for text in w["warnings"]:
                    print("    warning: %s" % text, flush=True)
    finally:
        shutil.rmtree(scratch)
    if ours:
        print("dirmon-log median: missing %d, end of burst to last reconstructed row %.3f s"
              % (statistics.median(r[2] for r in ours), statistics.median(r[3] for r in ours)))
    if theirs:
        print("watchman median: missing %d, end of burst to complete answer %.3f s, first answer %.3f s"
              % (statistics.median(sum(w["missing"].values()) for w in theirs),
                 statistics.median(w["complete"] for w in theirs),
                 statistics.median(w["first"] for w in theirs)))
    if ours and theirs:
        print("time ratio dirmon/watchman %.2f"
              % (statistics.median(r[3] for r in ours) / statistics.median(w["complete"] for w in theirs)))
    print("load average %s" % load())


if __name__ == "__main__":
    main()
