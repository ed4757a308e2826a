#!/usr/bin/env bash
# The benchmarks: built and run once, briefly, so that they keep working. Their figures are
# printed for the log and never judged; bench/README.md holds the figures of record.
set -euo pipefail
: "${ODFLASH_ROOT:=$(cd "$(dirname "$0")/../.." && pwd)}" "${JOBS:=$(nproc)}" "${TEST_JOBS:=$((JOBS * 4))}"
cd "$ODFLASH_ROOT"
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DODFLASH_BUILD_BENCH=ON \
  -DODFLASH_BUILD_QT=OFF -DODFLASH_WERROR=ON >/dev/null
cmake --build build/bench -j "${JOBS:-8}" --target odflash_bench
build/bench/bench/odflash_bench --benchmark_counters_tabular=true
