"""watchman as a benchmark peer: a private server (its own socket, state,
log and pid files in a temporary folder, nothing saved between runs) and a
JSON connection to it. Used by watch_setup.py and watchman_compare.py; both
skip watchman when it is not installed (`available()`).
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time


def available():
    return shutil.which("watchman") is not None


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class Server:
    """One watchman server in the foreground, its process the one to stop
    and resume (SIGSTOP/SIGCONT reach every thread of it)."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="dirmon-watchman-")
        self.sock = os.path.join(self.dir, "sock")
        self.proc = subprocess.Popen(
            ["watchman", "--sockname=" + self.sock,
             "--statefile=" + os.path.join(self.dir, "state"),
             "--logfile=" + os.path.join(self.dir, "log"),
             "--pidfile=" + os.path.join(self.dir, "pid"),
             "--no-save-state", "--foreground"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        deadline = time.monotonic() + 30
        while True:
            try:
                self.conn = socket.socket(socket.AF_UNIX)
                self.conn.connect(self.sock)
                break
            except OSError:
                self.conn.close()
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("watchman server did not start (log: %s)" % self.log())
                time.sleep(0.05)
        self.stream = self.conn.makefile("rwb")

    def command(self, *args):
        """Sends one command as a JSON line and returns the decoded answer
        (the server answers JSON to a client that speaks JSON)."""
        self.stream.write(json.dumps(list(args)).encode() + b"\n")
        self.stream.flush()
        line = self.stream.readline()
        if not line:
            raise RuntimeError("watchman closed the connection (log: %s)" % self.log())
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError("watchman: %s" % answer["error"])
        return answer

    def rss_kb(self):
        return rss_kb(self.pid)

    def log(self):
        try:
            with open(os.path.join(self.dir, "log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def close(self):
        try:
            self.stream.close()
            self.conn.close()
        finally:
            if self.proc.poll() is None:
                self.proc.terminate()
                try:
                    self.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def watch_setup(root):
    """A fresh server watching ROOT: (ms from the `watch` command to the
    answer of a `clock` query, which waits for the first crawl, resident
    memory of the server then in kB, the server's memory before the watch)."""
    with Server() as server:
        idle = server.rss_kb()
        start = time.monotonic()
        server.command("watch", root)
        server.command("clock", root, {"sync_timeout": 600000})
        elapsed = (time.monotonic() - start) * 1000
        roots = server.command("watch-list")["roots"]
        assert os.path.realpath(root) in roots, roots
        return elapsed, server.rss_kb(), idle
