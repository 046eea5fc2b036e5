#!/usr/bin/env python3
"""Changes hidden by a kernel queue overflow, told again: dirmon-log is
stopped (SIGSTOP) while 20,000 files are made, 2,000 deleted, 2,000 modified
and 1,000 renamed in a watched tree, then resumed. Prints, per run, the
lost-events rows, the reconstructed rows, the changes that never showed
(live or reconstructed), and the time from the end of the burst to the last
reconstructed row.

    bench/reconstruct.py BUILD/src/app/dirmon-log [TMPDIR]

Runs dirmon-log from a scratch folder (its data files go there).
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

def prepare(base):
    """The tree before the burst; returns its root."""
    root = tempfile.mkdtemp(dir=base, prefix="recon-")
    os.mkdir(root + "/sub")
    for i in range(2000): open(f"{root}/del-{i}", "w").close()
    for i in range(2000):
        with open(f"{root}/mod-{i}", "w") as f: f.write("before")
    for i in range(1000): open(f"{root}/ren-{i}", "w").close()
    return root
def burst(root):
    """The changes made while the watcher is stopped."""
    for i in range(20000):
        open(f"{root}/{'sub/' if i % 4 == 0 else ''}new-{i}", "w").close()
    for i in range(2000): os.remove(f"{root}/del-{i}")
    for i in range(2000):
        with open(f"{root}/mod-{i}", "a") as f: f.write("after")
    for i in range(1000): os.rename(f"{root}/ren-{i}", f"{root}/{renamed(i)}")
def renamed(i):
    return f"{'renamed-' if i % 2 == 0 else 'sub/moved-'}{i}"
def expected(root):
    """(action, path) of every change of the burst; a rename by its new path."""
    exp = set()
    for i in range(20000): exp.add((1, f"{root}/{'sub/' if i % 4 == 0 else ''}new-{i}"))
    for i in range(2000): exp.add((2, f"{root}/del-{i}"))
    for i in range(2000): exp.add((3, f"{root}/mod-{i}"))
    for i in range(1000): exp.add((4, f"{root}/{renamed(i)}"))
    return exp
def run(tool, base, scratch):
    root = prepare(base)
    p = subprocess.Popen([os.path.abspath(tool), "--json", "--flush", root], stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=scratch)
    # dirmon-log says "ready" on standard error once the tree is watched.
    while True:
        line = p.stderr.readline().decode()
        if "ready" in line or not line: break
    rows = []; times = []
    def reader():
        for line in p.stdout:
            rows.append(json.loads(line)); times.append(time.monotonic())
    t = threading.Thread(target=reader); t.start()
    time.sleep(0.5)
    os.kill(p.pid, signal.SIGSTOP)
    burst(root)
    end = time.monotonic()
    os.kill(p.pid, signal.SIGCONT)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        time.sleep(0.2)
        n = len(rows)
        time.sleep(1.0)
        if len(rows) == n and n > 0: break
    p.terminate(); p.wait(); t.join()
    rec = [(r, tm) for r, tm in zip(rows, times) if r.get("reconstructed")]
    lost = sum(1 for r in rows if r["action"] == 256)
    exp = expected(root)
    got = set()
    for r in rows:
        a = r["action"]
        got.add((a, r.get("new", r["path"]) if a == 4 else r["path"]))
    missing = len(exp - got)
    last = max(tm for _, tm in rec) - end if rec else float("nan")
    shutil.rmtree(root)
    return lost, len(rec), missing, last
if __name__ == "__main__":
    scratch = tempfile.mkdtemp(prefix="recon-data-")
    res = [run(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "/tmp", scratch) for _ in range(3)]
    shutil.rmtree(scratch)
    for r in res: print("lost rows %d, reconstructed %d, missing %d, end of burst to last reconstructed row %.3f s" % r)
    print("median time %.3f s" % statistics.median(r[3] for r in res))
