#!/usr/bin/env bash
# The kernel memory of a fanotify queue nobody reads (run as root).
#
#   bench/fanotify_queue_memory.sh [BUILD_DIR] [CHANGES] [NAME_LENGTH]
#
# Starts `dirmon-log --backend fanotify` on an empty directory, stops it
# (SIGSTOP) so its queue only grows, creates CHANGES files with names of
# NAME_LENGTH bytes (8 at least) from one process, and counts the kernel's slab objects
# (active objects times object size, every cache) then and again once
# dirmon-log, continued, has read its queue back. The difference is the
# queue's own memory: the files and their inodes stay, and so do not count
# (the growth of SUnreclaim in /proc/meminfo also holds the filesystem's own
# memory for the new files, several times the queue's).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/normal}
changes=${2:-300000}
length=${3:-8}
(( length >= 8 )) || length=8
dirmon_log=$build/src/app/dirmon-log
[[ -x $dirmon_log ]] || { echo "no $dirmon_log; build first (scripts/build $build)" >&2; exit 2; }
[[ $(id -u) == 0 ]] || { echo "fanotify needs root" >&2; exit 2; }

dir=$(mktemp -d /tmp/dirmon-fanotify-memory-XXXXXX)
mkdir "$dir/root"
"$dirmon_log" --backend fanotify "$dir/root" >/dev/null 2>&1 &
log=$!
disown $log
trap 'kill -9 $log 2>/dev/null || true; rm -rf "$dir"' EXIT
sleep 1
kill -STOP $log
slabs() { awk 'NR > 2 { print $1, $2 * $4 }' /proc/slabinfo | sort; }
python3 - "$dir/root" "$changes" "$length" <<'PY'
import os, sys
folder, changes, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(changes):
    name = f"{i:08d}" + "x" * (length - 8)
    os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644))
PY
slabs >"$dir/full"
kill -CONT $log
sleep 6
slabs >"$dir/read"
join "$dir/full" "$dir/read" | awk -v n="$changes" -v len="$length" '
  { d = $2 - $3; if (d > 100000) { printf "%-20s %6.0f bytes a change\n", $1, d / n; total += d } }
  END { printf "queue of %d changes, names of %d bytes: %.0f bytes a change, %.1f MiB\n", n, len, total / n, total / 1048576 }'
