#!/usr/bin/env bash
# End to end: a burst of file creations in a freshly watched directory,
# watched by dirmon-log and, for comparison, by inotifywait on the same
# workload in the same run.
#
#   bench/drain_vs_inotifywait.sh [BUILD_DIR] [FILES] [ROUNDS]
#
# For each tool and round: start it on a new empty directory, wait until it
# says its watches are set up, create FILES empty files as fast as one
# thread can (burst_create: open with O_CREAT, close), and read its output as
# it comes.
# Reports the creation rows seen, the events-lost rows, and the drain time:
# from the last creation (the return of its open) to the arrival of the last
# creation row at this script. Both tools get the same inotify events (dirmon's mask) and write each
# line out as soon as they have it (dirmon-log --flush; inotifywait flushes
# every event), to a pipe read by this script.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/normal}
files=${2:-100000}
rounds=${3:-3}
dirmon_log=$build/src/app/dirmon-log
burst_create=$build/bench/burst_create
for program in "$dirmon_log" "$burst_create"; do
  [[ -x $program ]] || { echo "no $program; build first (scripts/build $build)" >&2; exit 2; }
done
command -v inotifywait >/dev/null || { echo "inotifywait missing (Debian package inotify-tools)" >&2; exit 2; }

exec python3 - "$dirmon_log" "$burst_create" "$files" "$rounds" <<'PY'
import os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

dirmon_log, burst_create, files, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
queue_limit = open('/proc/sys/fs/inotify/max_queued_events').read().strip()

TOOLS = {
    'dirmon-log': dict(
        cmd=lambda d: [dirmon_log, '--flush', d],
        ready=b'ready',
        created=',文件被创建,'.encode(),
        lost=',事件丢失,'.encode()),
    'inotifywait': dict(
        cmd=lambda d: ['inotifywait', '-m', '-r', '--format', '%e %w%f',
                       '-e', 'create,delete,modify,attrib,moved_from,moved_to,delete_self,move_self', d],
        ready=b'Watches established',
        created=b'CREATE ',
        lost=b'Q_OVERFLOW'),
}

def one_run(name):
    tool = TOOLS[name]
    base = tempfile.mkdtemp(prefix='dirmon-drain-')
    watched = os.path.join(base, 'w')
    data = os.path.join(base, 'data')
    os.mkdir(watched)
    os.mkdir(data)
    env = dict(os.environ, DIRMON_DATA_DIR=data)
    proc = subprocess.Popen(tool['cmd'](watched), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        ready = threading.Event()
        def read_errors():
            for line in proc.stderr:
                if tool['ready'] in line:
                    ready.set()
        errors = threading.Thread(target=read_errors, daemon=False)
        errors.start()
        state = dict(created=0, lost=0, last=None, lines=0)
        lock = threading.Lock()
        def read_rows():
            # Large reads, counted whole lines at a time: the reader must not
            # be what holds the rows back.
            fd = proc.stdout.fileno()
            partial = b''
            while True:
                chunk = os.read(fd, 1 << 20)
                now = time.monotonic()
                if not chunk:
                    break
                text = partial + chunk
                cut = text.rfind(b'\n') + 1
                whole, partial = text[:cut], text[cut:]
                created = whole.count(tool['created'])
                with lock:
                    state['lines'] += whole.count(b'\n')
                    state['lost'] += whole.count(tool['lost'])
                    if created:
                        state['created'] += created
                        state['last'] = now
        rows = threading.Thread(target=read_rows, daemon=False)
        rows.start()
        if not ready.wait(30):
            raise SystemExit(f'{name} did not get ready')

        start = time.monotonic()
        done = float(subprocess.run([burst_create, watched, str(files)], check=True,
                                    stdout=subprocess.PIPE).stdout)

        # Wait for every row, or until no row has come for 5 seconds.
        seen, quiet_since = -1, time.monotonic()
        while True:
            with lock:
                created, lines = state['created'], state['lines']
            if created >= files:
                break
            if lines != seen:
                seen, quiet_since = lines, time.monotonic()
            elif time.monotonic() - quiet_since > 5:
                break
            time.sleep(0.01)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)
        rows.join()
        errors.join()
        with lock:
            last = state['last']
            return dict(created=state['created'], lost=state['lost'],
                        create_s=done - start,
                        drain_ms=(last - done) * 1000 if last is not None else float('nan'))
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(base, ignore_errors=True)

print(f'{files} creations, {rounds} rounds, fs.inotify.max_queued_events={queue_limit}, '
      f'{os.cpu_count()} CPUs')
results = {name: [] for name in TOOLS}
for r in range(rounds):
    for name in TOOLS:
        res = one_run(name)
        results[name].append(res)
        print(f'round {r + 1} {name:12s} rows={res["created"]:7d} missing={files - res["created"]:6d} '
              f'lost_rows={res["lost"]} creating={res["create_s"]:.2f}s drain={res["drain_ms"]:.1f}ms',
              flush=True)
med = {name: statistics.median(x['drain_ms'] for x in results[name]) for name in TOOLS}
for name in TOOLS:
    missing = sum(files - x['created'] for x in results[name])
    lost = sum(x['lost'] for x in results[name])
    print(f'{name:12s} median drain {med[name]:.1f} ms; missing rows over all rounds {missing}; '
          f'lost-event rows {lost}')
# The last row can arrive before the creator has read its clock after the
# last open (the event is queued inside open): a drain of about 0 or below
# means the tool kept pace with the creations, and no ratio is meaningful.
if med['inotifywait'] >= 0.05:
    print(f'drain ratio dirmon-log / inotifywait = {med["dirmon-log"] / med["inotifywait"]:.2f}')
else:
    print('drain ratio: inotifywait drained within 0.05 ms of the last creation, no ratio')
PY
