#!/usr/bin/env bash
# The decoder end to end on a fresh machine: installs what is missing,
# builds cdrGatherer_decode, starts the private MariaDB server with the
# sample record definitions, lays sample raw dumps into /tmp/csv_orig
# (emptied first), decodes the MSC and prepaid records of 15 March 2009,
# shows the CSV files, and stops the server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh
echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target cdrGatherer_decode -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

echo "== private database server"
export OMC_DB_DIR=$top/build/omcdb
scripts/omcdb.sh start
trap 'echo "== private database server"; scripts/omcdb.sh stop' EXIT
export OMC_DB_CNF=$OMC_DB_DIR/omcdb.cnf

echo "== raw dumps in /tmp/csv_orig"
rm -rf /tmp/csv_orig
mkdir -p /tmp/csv_orig
cp tests/data/demo_raw/* /tmp/csv_orig/
(cd /tmp/csv_orig && for f in *; do printf '%-32s %d records\n' "$f" "$(wc -l <"$f")"; done)

out=$top/build/demo
rm -rf "$out"
mkdir -p "$out"
for type in cdrFromMSC cdrFromPPS; do
  echo "== build/cdr/cdrGatherer_decode $type 2009_03_15_00 2009_03_15_23 build/demo"
  build/cdr/cdrGatherer_decode "$type" 2009_03_15_00 2009_03_15_23 "$out"
done

echo "== CSV files in build/demo (first two rows, tabs shown as ' | ', cut at 100 characters)"
for f in "$out"/*.csv; do
  echo "-- build/demo/$(basename "$f"): $(wc -l <"$f") rows"
  head -n 2 "$f" | sed 's/\t/ | /g' | cut -c 1-100
done
