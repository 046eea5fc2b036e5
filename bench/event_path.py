#!/usr/bin/env python3
"""The event path under floods: dirmon-log against `inotifywait -m -r`
(Debian's inotify-tools) and a bare inotify reader (min_inotify_reader, the
least any inotify tool can do), side by side in one run.

    bench/event_path.py BUILD_DIR [--runs N] [--cases mkdir:20000,mkdir:50000,create:100000,rmdir:50000]
                        [--dirmon NAME=PATH ...] [--perf]

Cases, each on a fresh folder watched by the tool (the rows read from a pipe
as they come):
  mkdir:N   N directories made in the folder as fast as one thread can
            (every tool but the bare reader then watches each of them);
  create:N  N empty files created there (burst_create);
  rmdir:N   N directories made before the tool starts, removed once it is
            ready;
  queued:N  N empty files created while the tool is stopped (SIGSTOP), so
            they wait in the kernel's queue, then the tool is continued: the
            cost of events read in full batches, whatever the pace of the
            change maker. In rounds of 15,000 (below the queue's default
            limit), each in a folder of its own made before the tool
            starts. Drain counts from the last SIGCONT.
Per run: rows seen, rows lost (missing, and lost-event rows), drain (from the
last change to the arrival of the last row), CPU of the tool from "ready" to
its end (user + system, all threads), and with --perf its system calls and
context switches in that time (perf stat attached to it). Medians of the runs.
dirmon-log runs with --flush (rows written per batch, as the others do).
--dirmon NAME=PATH adds further dirmon-log builds to compare (before/after).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
QUEUED_ROUND = 15000


def tools(args):
    bench = os.path.join(args.build, "bench")
    reader = args.reader or os.path.join(bench, "min_inotify_reader")
    table = {}
    for name, path in [("dirmon-log", os.path.join(args.build, "src/app/dirmon-log"))] + args.dirmon:
        table[name] = dict(cmd=lambda d, p=path: [p, "--flush", d], ready=b"ready",
                           rows={"mkdir": ",文件被创建,".encode(), "create": ",文件被创建,".encode(),
                                 "queued": ",文件被创建,".encode(),
                                 "rmdir": ",文件被删除,".encode()},
                           lost=",事件丢失,".encode())
    events = "create,delete,modify,attrib,moved_from,moved_to,delete_self,move_self"
    table["inotifywait"] = dict(cmd=lambda d: ["inotifywait", "-m", "-r", "--format", "%e %w%f", "-e", events, d],
                                ready=b"Watches established",
                                rows={"mkdir": b"CREATE,ISDIR ", "create": b"CREATE ", "queued": b"CREATE ",
                                      "rmdir": b"DELETE,ISDIR "},
                                lost=b"Q_OVERFLOW")
    table["min-reader"] = dict(cmd=lambda d: [reader, "-r", d], ready=b"ready",
                               rows=table["inotifywait"]["rows"], lost=b"Q_OVERFLOW")
    return table


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def one_run(args, tool, case, count):
    burst_dir = os.path.join(args.build, "bench")
    base = tempfile.mkdtemp(prefix="dirmon-path-", dir=args.tmp)
    watched = os.path.join(base, "w")
    data = os.path.join(base, "data")
    os.mkdir(watched)
    os.mkdir(data)
    rounds = [watched]
    if case == "queued":
        rounds = [os.path.join(watched, "r%d" % i) for i in range((count + QUEUED_ROUND - 1) // QUEUED_ROUND)]
        for folder in rounds:
            os.mkdir(folder)
    if case == "rmdir":
        subprocess.run([os.path.join(burst_dir, "dir_burst"), "mkdir", watched, str(count)], check=True,
                       stdout=subprocess.DEVNULL)
    env = dict(os.environ, DIRMON_DATA_DIR=data)
    proc = subprocess.Popen(tool["cmd"](watched), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    reaped = False
    try:
        ready = threading.Event()

        def read_errors():
            for line in proc.stderr:
                if tool["ready"] in line:
                    ready.set()

        state = dict(rows=0, lost=0, last=None, lines=0)
        lock = threading.Lock()
        pattern = tool["rows"][case]

        def read_rows():
            fd = proc.stdout.fileno()
            partial = b""
            while True:
                chunk = os.read(fd, 1 << 20)
                now = time.monotonic()
                if not chunk:
                    break
                text = partial + chunk
                cut = text.rfind(b"\n") + 1
                whole, partial = text[:cut], text[cut:]
                rows = whole.count(pattern)
                with lock:
                    state["lines"] += whole.count(b"\n")
                    state["lost"] += whole.count(tool["lost"])
                    if rows:
                        state["rows"] += rows
                        state["last"] = now

        threads = [threading.Thread(target=read_errors), threading.Thread(target=read_rows)]
        for t in threads:
            t.start()
        if not ready.wait(300):
            raise SystemExit("%s did not get ready" % tool["cmd"](watched)[0])
        cpu0 = cpu_ticks(proc.pid)
        perf = None
        if args.perf:
            perf = subprocess.Popen(["perf", "stat", "-x,", "-e", "raw_syscalls:sys_enter,context-switches",
                                     "-p", str(proc.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                    text=True)
            time.sleep(0.5)
        if case == "create":
            burst = [os.path.join(burst_dir, "burst_create"), watched, str(count)]
        else:
            burst = [os.path.join(burst_dir, "dir_burst"), case, watched, str(count)]
        if case != "queued":
            done = float(subprocess.run(burst, check=True, stdout=subprocess.PIPE).stdout)
        for i, folder in enumerate(rounds if case == "queued" else []):
            # Each round waits for the rows of the one before.
            while True:
                with lock:
                    if state["rows"] >= i * QUEUED_ROUND:
                        break
                time.sleep(0.005)
            os.kill(proc.pid, signal.SIGSTOP)
            size = min(QUEUED_ROUND, count - i * QUEUED_ROUND)
            subprocess.run([os.path.join(burst_dir, "burst_create"), folder, str(size)], check=True,
                           stdout=subprocess.DEVNULL)
            done = time.monotonic()
            os.kill(proc.pid, signal.SIGCONT)

        seen, quiet_since = -1, time.monotonic()
        while True:
            with lock:
                rows, lines = state["rows"], state["lines"]
            if rows >= count:
                break
            if lines != seen:
                seen, quiet_since = lines, time.monotonic()
            elif time.monotonic() - quiet_since > 3:
                break
            time.sleep(0.005)
        calls = switches = None
        if perf is not None:
            perf.send_signal(signal.SIGINT)
            _, err = perf.communicate(timeout=30)
            for line in err.splitlines():
                parts = line.split(",")
                if len(parts) > 2 and parts[2] == "raw_syscalls:sys_enter":
                    calls = int(parts[0])
                elif len(parts) > 2 and parts[2] == "context-switches":
                    switches = int(parts[0])
        proc.send_signal(signal.SIGTERM)
        _, _, usage = os.wait4(proc.pid, 0)
        reaped = True
        proc.returncode = 0
        for t in threads:
            t.join()
        with lock:
            last = state["last"]
            return dict(rows=state["rows"], lost=state["lost"],
                        drain_ms=(last - done) * 1000 if last is not None else float("nan"),
                        cpu_s=usage.ru_utime + usage.ru_stime - cpu0 / CLK_TCK,
                        calls=calls, switches=switches)
    finally:
        if not reaped and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(base, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cases", default="mkdir:20000,mkdir:50000,create:100000,rmdir:50000")
    parser.add_argument("--dirmon", action="append", default=[], type=lambda s: tuple(s.split("=", 1)))
    parser.add_argument("--reader", help="min_inotify_reader to use (default BUILD/bench/min_inotify_reader)")
    parser.add_argument("--tmp", default=None, help="where the watched folders are made (default: TMPDIR)")
    parser.add_argument("--perf", action="store_true", help="count system calls and context switches")
    args = parser.parse_args()
    if shutil.which("inotifywait") is None:
        raise SystemExit("inotifywait missing (apt-get install inotify-tools)")
    table = tools(args)
    queue = open("/proc/sys/fs/inotify/max_queued_events").read().strip()
    print("fs.inotify.max_queued_events=%s, %d CPUs, load %s" % (queue, os.cpu_count(),
                                                                 open("/proc/loadavg").read().split()[0]))
    for case_text in args.cases.split(","):
        case, count = case_text.split(":")
        count = int(count)
        results = {name: [] for name in table}
        for r in range(args.runs):
            for name, tool in table.items():
                res = one_run(args, tool, case, count)
                results[name].append(res)
                extra = ""
                if res["calls"] is not None:
                    extra = " calls/row=%.2f switches/row=%.2f" % (res["calls"] / max(1, res["rows"]),
                                                                   res["switches"] / max(1, res["rows"]))
                print("%s:%d run %d %-14s rows=%d missing=%d lost_rows=%d drain=%.1fms cpu=%.3fs"
                      " cpu/row=%.2fus%s" % (case, count, r + 1, name, res["rows"], count - res["rows"],
                                             res["lost"], res["drain_ms"], res["cpu_s"],
                                             res["cpu_s"] * 1e6 / max(1, res["rows"]), extra), flush=True)
        print("%s:%d medians:" % (case, count))
        medians = {}
        for name, runs in results.items():
            m = {key: statistics.median(x[key] for x in runs) for key in ("rows", "drain_ms", "cpu_s")}
            m["missing"] = sum(count - x["rows"] for x in runs)
            m["lost"] = sum(x["lost"] for x in runs)
            if runs[0]["calls"] is not None:
                m["calls"] = statistics.median(x["calls"] / max(1, x["rows"]) for x in runs)
                m["switches"] = statistics.median(x["switches"] / max(1, x["rows"]) for x in runs)
            medians[name] = m
            extra = ""
            if "calls" in m:
                extra = " calls/row %.2f switches/row %.2f" % (m["calls"], m["switches"])
            print("  %-14s missing %d (all runs) lost rows %d drain %.1f ms cpu %.3f s (%.2f us/row)%s"
                  % (name, m["missing"], m["lost"], m["drain_ms"], m["cpu_s"],
                     m["cpu_s"] * 1e6 / max(1, m["rows"]), extra))
        for name in medians:
            if name in ("inotifywait", "min-reader"):
                continue
            print("  %s cpu / inotifywait %.2f, / min-reader %.2f" % (
                name, medians[name]["cpu_s"] / max(1e-9, medians["inotifywait"]["cpu_s"]),
                medians[name]["cpu_s"] / max(1e-9, medians["min-reader"]["cpu_s"])))


if __name__ == "__main__":
    main()
