#!/usr/bin/env bash
# In the kernel guest: the program's command layer against bare SG_IO on the drive's node
# (bench/kernel_bench.cc). The figures go to $ODFLASH_RESULTS/bench.txt and bench.json.
#   bench_cases.sh served    the emulated drive served through the target layer
#   bench_cases.sh stock     QEMU's own CD drive, which refuses the vendor commands, so only
#                            INQUIRY is measured
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/kernel/case_results.sh"
bench=$root/build/bench/bench/odflash_kernel_bench
filter=.
[ "${1:-}" = stock ] && filter=BM_KernelInquiry

served=$root/tests/kernel/served_drive.sh
if [ "${1:-served}" = served ]; then
  nodes=$("$served" up bench "E=drive:rev=1.02" "$ODFLASH_RESULTS/bench.trace" \
    "$ODFLASH_RESULTS/bench.verdict" "$root/build/kernel-guest/zd8800-105.bin") || {
    record_case odflash_kernel_bench setup 1 "the served drive did not come up" FAIL
    exit 1
  }
  node=${nodes% *}
else
  node=$(find_cdrom_node ZANTHOR 20) || {
    record_case odflash_kernel_bench setup 1 "no ZANTHOR CD-ROM node appeared" FAIL
    exit 1
  }
fi
timeout 600 "$bench" --node="$node" --benchmark_filter="$filter" \
  --benchmark_counters_tabular=true --benchmark_out="$ODFLASH_RESULTS/bench.json" \
  --benchmark_out_format=json >"$ODFLASH_RESULTS/bench.txt" 2>&1
status=$?
[ "${1:-served}" = served ] && "$served" down bench
sed 's/^/bench: /' "$ODFLASH_RESULTS/bench.txt"
if [ "$status" -eq 0 ] && ! grep -q 'ERROR OCCURRED' "$ODFLASH_RESULTS/bench.txt"; then
  record_case odflash_kernel_bench "bench($filter)" "$status" "figures in bench.txt" ok
else
  record_case odflash_kernel_bench "bench($filter)" "$status" \
    "$(grep -m1 'ERROR OCCURRED' "$ODFLASH_RESULTS/bench.txt")" FAIL
fi
[ "$case_failures" -eq 0 ]
