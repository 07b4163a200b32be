#!/usr/bin/env bash
# Builds and runs the export benchmark (cdr_export_bench): one export pass
# of the scheduler over hourly tables of ROWS rows (300,000 by default) that
# are exported already, with NEW rows stored since (0 by default); prints
# the longest tick of the pass. It starts this build tree's private server
# and stops it at the end; its CDR log goes to /usr/local/omc/log, so when
# tests may run at the same time, run it under
# `flock -o /tmp/omc_fixed_paths.lock`.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "$top"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target cdr_export_bench >/dev/null
export OMC_DB_DIR=$top/build/omcdb
scripts/omcdb.sh start
trap 'scripts/omcdb.sh stop || true' EXIT
build/cdr/cdr_export_bench "$@"
