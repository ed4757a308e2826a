#!/usr/bin/env bash
# The build step that encodes the texts in CP932, on its own tricky cases.
set -euo pipefail
: "${ODFLASH_ROOT:=$(cd "$(dirname "$0")/../.." && pwd)}" "${JOBS:=$(nproc)}" "${TEST_JOBS:=$((JOBS * 4))}"
cd "$ODFLASH_ROOT"
python3 cmake/cp932_literals_test.py
