#!/usr/bin/env bash
# Installs what is needed, builds every target and runs every test suite: each step in
# scripts/test.d runs in name order and the first failure stops the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
export ODFLASH_ROOT="$root"
status=0
for step in scripts/test.d/*.sh; do
  echo "==== $(basename "$step")"
  if ! bash "$step"; then
    echo "==== FAILED: $(basename "$step")"
    status=1
    break
  fi
done
exit $status
