#!/usr/bin/env bash
# The native build with its unit and integration tests.
source "$(dirname "$0")/../prelude.sh"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$JOBS"
ctest --preset linux -j "$TEST_JOBS"
