#!/usr/bin/env bash
# The Linux suite again under AddressSanitizer and UndefinedBehaviorSanitizer: any report
# fails the run.
source "$(dirname "$0")/../prelude.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"
ctest --preset asan -j "$TEST_JOBS"
