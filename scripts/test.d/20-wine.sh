#!/usr/bin/env bash
# The core and its unit tests cross-compiled for 32-bit Windows and run under Wine.
source "$(dirname "$0")/../prelude.sh"
source scripts/wine-env.sh
cmake --preset win32-tests >/dev/null
cmake --build --preset win32-tests -j "$JOBS"
ctest --preset win32-tests -j "$TEST_JOBS"
