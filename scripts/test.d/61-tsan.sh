#!/usr/bin/env bash
# The Linux suite again under ThreadSanitizer: any report fails the run.
set -euo pipefail
: "${ODFLASH_ROOT:=$(cd "$(dirname "$0")/../.." && pwd)}" "${JOBS:=$(nproc)}" "${TEST_JOBS:=$((JOBS * 4))}"
cd "$ODFLASH_ROOT"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan -DODFLASH_BUILD_QT=OFF >/dev/null
cmake --build --preset tsan -j "$JOBS"
ctest --preset tsan -j "$TEST_JOBS"
