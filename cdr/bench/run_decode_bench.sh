#!/usr/bin/env bash
# Builds and runs the decoder benchmark: a raw file of LINES (default
# 10000) MSC records of the sample definition, decoded end to end, and the
# CSV it writes loaded back with LOAD DATA INFILE. Uses the private server
# of the build tree and /tmp/csv_orig (emptied first).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
lines=${LINES_IN_FILE:-10000}
cd "$top"
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target cdr_decode_bench >/dev/null
export OMC_DB_DIR=$top/build/omcdb
scripts/omcdb.sh start
trap 'scripts/omcdb.sh stop' EXIT
rm -rf /tmp/csv_orig
python3 tests/cdr_fixtures.py --bench /tmp/csv_orig --lines "$lines"
export OMC_DB_CNF=$OMC_DB_DIR/omcdb.cnf
build/cdr/cdr_decode_bench "$@"
