#!/usr/bin/env bash
# The project's test command: installs what is missing, builds, runs every
# test, then runs the unit tests again under AddressSanitizer and UBSan and
# fuzzes the parsers for a short while. Exits non-zero on any failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

scripts/setup.sh

# Every System V segment a test, fuzz target or benchmark makes is removed
# by it, whether it passed or failed: any segment that was not there before
# the run and is there after it fails the run.
segments() { ipcs -m 2>/dev/null | awk '$1 ~ /^0x/ {print $1, $2}' | sort; }
segments_before=$(segments)
check_segments() {
  local rc=$? left
  left=$(comm -13 <(printf '%s\n' "$segments_before") <(segments) | sed '/^$/d')
  if [ -n "$left" ]; then
    echo "System V segments left behind by the run (key, id):"
    echo "$left"
    [ "$rc" -ne 0 ] || rc=1
  fi
  exit "$rc"
}
trap check_segments EXIT

# ctest with the given arguments, then how many of its tests were skipped
# (ctest lists them as "(Skipped)" at the end); ctest's status is kept.
run_ctest() {
  local log rc=0 skipped
  log=$(mktemp)
  ctest "$@" 2>&1 | tee "$log" || rc=$?
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log" || true)
  rm -f "$log"
  echo "-- $skipped tests skipped"
  return "$rc"
}

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && run_ctest --output-on-failure -j "$jobs")

echo "== unit tests under AddressSanitizer and UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOMC_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   run_ctest -L unit --output-on-failure -j "$jobs")

echo "== fuzzing"
CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMC_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$jobs"
fuzz_seconds=${FUZZ_SECONDS:-30}
# The targets run side by side, each on a corpus of its own.
fuzz_dir=$(mktemp -d)
pids=()
for exe in $(find build-fuzz -maxdepth 4 -type f -name '*_fuzz' -perm -u+x | sort); do
  name=$(basename "$exe")
  corpus="$fuzz_dir/$name"
  mkdir -p "$corpus"
  seeds=$(find . -path './build*' -prune -o -type d -path "*/testdata/$name" -print | head -n 1)
  [ -n "$seeds" ] && cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "-- $name for ${fuzz_seconds}s"
  "$exe" -max_total_time="$fuzz_seconds" -artifact_prefix="$corpus." -print_final_stats=0 "$corpus" \
    >"$corpus.log" 2>&1 &
  pids+=("$!:$name")
done
failed=0
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  name=${entry#*:}
  if ! wait "$pid"; then
    tail -n 60 "$fuzz_dir/$name.log"
    echo "$name found a crash"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
rm -rf "$fuzz_dir"

echo "== all tests passed"
