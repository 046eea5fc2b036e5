#!/usr/bin/env bash
# Imports a 100 MB filter list file into the settings window, once as a
# million lines and once as a single line, each in a process of its own:
#   bench/filter_import.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?usage: bench/filter_import.sh BUILD_DIR [RUNS]}
runs=${2:-1}
for case in lines oneline; do
  for ((run = 1; run <= runs; run++)); do
    work=$(mktemp -d)
    "$build/bench/filter_import_bench" "$case" "$work"
    rm -rf "$work"
  done
done
