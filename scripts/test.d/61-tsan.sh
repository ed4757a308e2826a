#!/usr/bin/env bash
# The Linux suite again under ThreadSanitizer: any report fails the run.
source "$(dirname "$0")/../prelude.sh"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$JOBS"
ctest --preset tsan -j "$TEST_JOBS"
