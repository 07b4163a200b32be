#!/usr/bin/env bash
# The decoder end to end on a fresh machine: installs what is missing,
# builds both decoder programs, starts the private MariaDB server with the
# sample record definitions, lays sample raw dumps into /tmp/csv_orig
# (raw dumps already there are moved aside and put back at the end), decodes the MSC and prepaid records of 15 March 2009 and
# writes the version-1 reports of the MSC records with both programs, shows
# the CSV files and the head of each report, and stops the server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh
echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target cdrGatherer_decode cdrGatherer_decode_basic -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

echo "== private database server"
export OMC_DB_DIR=$top/build/omcdb
scripts/omcdb.sh start
saved=""
finish() {
  echo "== private database server"
  scripts/omcdb.sh stop
  if [ -n "$saved" ]; then
    rm -rf /tmp/csv_orig
    mv "$saved/csv_orig" /tmp/csv_orig && rmdir "$saved"
    echo "== the raw dumps that were in /tmp/csv_orig are back"
  fi
}
trap finish EXIT
export OMC_DB_CNF=$OMC_DB_DIR/omcdb.cnf

echo "== raw dumps in /tmp/csv_orig"
if [ -e /tmp/csv_orig ] && [ -n "$(ls -A /tmp/csv_orig 2>/dev/null)" ]; then
  # Somebody's raw dumps: keep them out of the demo's way, never delete them.
  saved=$(mktemp -d /tmp/csv_orig.demo-saved.XXXXXX)
  mv /tmp/csv_orig "$saved/csv_orig"
  echo "(what was in /tmp/csv_orig waits in $saved until the demo ends)"
fi
rm -rf /tmp/csv_orig
mkdir -p /tmp/csv_orig
cp tests/data/demo_raw/* /tmp/csv_orig/
(cd /tmp/csv_orig && for f in *; do printf '%-32s %d records\n' "$f" "$(wc -l <"$f")"; done)

out=$top/build/demo
rm -rf "$out"
mkdir -p "$out"
mkdir -p "$out/basic"
for type in cdrFromMSC cdrFromPPS cdrFromMSCqmt; do
  echo "== build/cdr/cdrGatherer_decode $type 2009_03_15_00 2009_03_15_23 build/demo"
  build/cdr/cdrGatherer_decode "$type" 2009_03_15_00 2009_03_15_23 "$out"
done
echo "== build/cdr/cdrGatherer_decode_basic cdrFromMSCqmt 2009_03_15_00 2009_03_15_23 build/demo/basic"
build/cdr/cdrGatherer_decode_basic cdrFromMSCqmt 2009_03_15_00 2009_03_15_23 "$out/basic"

echo "== CSV files in build/demo (first two rows, tabs shown as ' | ', cut at 100 characters)"
for f in "$out"/*.csv; do
  case $f in *_qmt1.csv) continue ;; esac
  echo "-- build/demo/$(basename "$f"): $(wc -l <"$f") rows"
  head -n 2 "$f" | sed 's/\t/ | /g' | cut -c 1-100
done

echo "== version-1 reports (header lines, then the title and first two records cut at 100 characters)"
for f in "$out"/*_qmt1.csv "$out"/basic/*_qmt1.csv; do
  echo "-- ${f#"$top"/}: $(($(wc -l <"$f") - 5)) records"
  head -n 2 "$f"
  sed -n '4p;6,7p' "$f" | cut -c 1-100
done
