#!/usr/bin/env bash
# The core and its unit tests cross-compiled for 32-bit Windows and run under Wine.
set -euo pipefail
: "${ODFLASH_ROOT:=$(cd "$(dirname "$0")/../.." && pwd)}" "${JOBS:=$(nproc)}" "${TEST_JOBS:=$((JOBS * 4))}"
cd "$ODFLASH_ROOT"
source scripts/wine-env.sh
cmake --preset win32-tests >/dev/null
cmake --build --preset win32-tests -j "$JOBS"
ctest --preset win32-tests -j "$TEST_JOBS"
