#!/usr/bin/env bash
# The Windows program: cross-built as the product (win32 thread model, static), its import
# table checked against Windows 98, packed with the demo firmware by odflash-pack, and run
# under Wine on a virtual X server (tests/win32/wine_runs.sh): flashes of the emulated drive
# in English and Japanese with screenshots, the NT path without drives, the Windows 9x
# path with an ASPI library of our own, and again with the wide functions that Windows 98
# has only as stubs made to fail. Results and screenshots: build/windows-runs/.
source "$(dirname "$0")/../prelude.sh"

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$JOBS"
bash scripts/check-win98-imports.sh build/win32/odflash.exe
# The same program with Windows 98's stubs in place of its wide functions, for the 9x runs.
cmake --build --preset win32 -j "$JOBS" --target odflash_stubbed

# The driver, the ASPI library and the dialog host test come with the test programs.
cmake --preset win32-tests >/dev/null
cmake --build --preset win32-tests -j "$JOBS" --target odflash-driver odflash_test_aspi dialog_host_test
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$JOBS" --target odflash-pack

timeout 900 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash tests/win32/wine_runs.sh
