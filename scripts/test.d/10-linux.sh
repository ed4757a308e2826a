#!/usr/bin/env bash
# The native build with its unit and integration tests.
set -euo pipefail
: "${ODFLASH_ROOT:=$(cd "$(dirname "$0")/../.." && pwd)}" "${JOBS:=$(nproc)}" "${TEST_JOBS:=$((JOBS * 4))}"
cd "$ODFLASH_ROOT"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$JOBS"
ctest --preset linux -j "$TEST_JOBS"
