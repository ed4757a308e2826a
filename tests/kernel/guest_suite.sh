#!/usr/bin/env bash
# In the kernel guest, one boot for every case: the Linux program's cases (linux_cases.sh),
# the Windows program's under Wine and the benchmark, each appending its rows to
# $ODFLASH_RESULTS/results.tsv. Exits non-zero when any of them failed.
#   guest_suite.sh served|stock [PART...]
#     served: the emulated drive served through the target layer; stock: QEMU's own CD drive
#     PART: linux, windows, bench (default all; the Linux cases need the served drive)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:-served}
shift || true
parts=" ${*:-linux windows bench} "
status=0
if [ "$mode" = served ] && [[ "$parts" == *" linux "* ]]; then
  bash "$here/linux_cases.sh" || status=1
fi
if [[ "$parts" == *" windows "* ]]; then
  bash "$here/windows_cases.sh" "$mode" || status=1
fi
if [[ "$parts" == *" bench "* ]]; then
  bash "$here/bench_cases.sh" "$mode" || status=1
fi
exit $status
