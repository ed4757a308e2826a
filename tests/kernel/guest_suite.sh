#!/usr/bin/env bash
# In the kernel guest, one boot for every case: the Linux program's cases (linux_cases.sh,
# when present), the Windows program's under Wine and the benchmark, each appending its
# rows to $ODFLASH_RESULTS/results.tsv. Exits non-zero when any of them failed.
#   guest_suite.sh served|stock   served: the served drive; stock: QEMU's own CD drive
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-served}
status=0
if [ "$mode" = served ] && [ -f "$here/linux_cases.sh" ]; then
  bash "$here/linux_cases.sh" || status=1
fi
bash "$here/windows_cases.sh" "$mode" || status=1
bash "$here/bench_cases.sh" "$mode" || status=1
exit $status
