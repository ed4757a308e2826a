#!/usr/bin/env bash
# The benchmarks: built and run once, briefly, so that they keep working. Their figures are
# printed for the log and never judged; bench/README.md holds the figures of record.
source "$(dirname "$0")/../prelude.sh"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS"
build/bench/bench/odflash_bench --benchmark_counters_tabular=true
