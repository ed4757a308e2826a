#!/usr/bin/env bash
# The Windows program under Wine, on the X display this script is given (50-windows.sh
# starts it under xvfb-run). Every wait is bounded; every Wine program writes into files,
# never into a pipe (Wine's helper processes would hold a pipe open).
set -euo pipefail
cd "$ODFLASH_ROOT"
: "${DISPLAY:?needs an X display}"

out=$ODFLASH_ROOT/build/windows-runs
rm -rf "$out"
mkdir -p "$out"
pack=build/linux/tools/odflash-pack
driver=$ODFLASH_ROOT/build/win32-tests/tests/win32/driver/odflash-driver.exe
aspi_dll=$ODFLASH_ROOT/build/win32-tests/tests/win32/aspi_library/wnaspi32.dll

failures=0
pass() { echo "PASS: $1"; }
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }
expect_in() {  # expect_in FILE TEXT WHAT
  if grep -qF -- "$2" "$1" 2>/dev/null; then
    pass "$3"
  else
    fail "$3 (no \"$2\" in $(basename "$1"))"
    sed 's/^/    /' "$1" 2>/dev/null || true
  fi
}

# ---- The packed program ---------------------------------------------------------------
"$pack" demo-image --version 105 -o "$out/zd8800-105.bin" >/dev/null
"$pack" build --updater build/win32/odflash.exe --image "$out/zd8800-105.bin" \
  -o "$out/odflash-1.05.exe" >/dev/null
"$pack" inspect "$out/odflash-1.05.exe" > "$out/inspect.txt"
expect_in "$out/inspect.txt" "update version:   1.05" "odflash-pack made odflash-1.05.exe"
exe=$out/odflash-1.05.exe

# ---- Wine prefixes --------------------------------------------------------------------
source "$ODFLASH_ROOT/scripts/wine-server.sh"
export WINEDEBUG=-all
# Our own prefixes, one for the NT runs and one reporting Windows 98.
source "$ODFLASH_ROOT/scripts/wine-prefix.sh"
prepare_prefix() {  # prepare_prefix DIR VERSION
  prepare_wine_prefix "$1" "$2"
  odflash_persistent_wineserver
}

screenshot() { timeout 30 import -window root "$out/$1.png" 2>/dev/null || fail "screenshot $1"; }

# Starts the program in the background: start_program NAME LOCALE ARGS...
start_program() {
  local name=$1 locale=$2
  shift 2
  program_locale=$locale
  LC_ALL=$locale LANG=$locale timeout 240 wine "$@" </dev/null >"$out/$name.out" 2>"$out/$name.err" &
  program_pid=$!
}
finish_program() {  # finish_program NAME: waits (bounded by the timeout above) for its end
  if wait "$program_pid"; then pass "$1 ended by itself"; else fail "$1 did not end cleanly ($?)"; fi
}
# The driver runs in the program's locale, so that it reads the program's texts as written.
drive() {
  LC_ALL=$program_locale LANG=$program_locale timeout 150 wine "$driver" "$@" </dev/null \
    2>>"$out/driver.err"
}

export WINEDLLOVERRIDES="mscoree,mshtml="
prepare_prefix "$ODFLASH_ROOT/build/wineprefix-windows" win7

# The Win32 dialog host's own test needs a display: here is one. An English locale, whose
# code page is not 932, so that only texts handed over in UTF-16 come out as written.
if LC_ALL=C.UTF-8 LANG=C.UTF-8 timeout 120 wine build/win32-tests/tests/dialog_host_test.exe \
  </dev/null >"$out/dialog_host_test.txt" 2>&1; then
  pass "dialog host test"
else
  fail "dialog host test"; tail -20 "$out/dialog_host_test.txt"
fi

# ---- Interactive flashes driven through the dialog, English and Japanese --------------
machine='--emulate=E=drive:rev=1.02,medium'
for lang in en ja; do
  locale=C.UTF-8
  [ $lang = ja ] && locale=ja_JP.UTF-8
  start_program "interactive-$lang" "$locale" "$exe" "$machine"
  drive wait updater 120000 && sleep 1 && screenshot "box-warning-$lang"
  drive box updater yes 120000 > "$out/interactive-$lang.warning" || fail "$lang: no warning box"
  if drive ready 1011 120000; then
    sleep 1
    screenshot "dialog-ready-$lang"
    drive text 1008 > "$out/interactive-$lang.update-version"
    expect_in "$out/interactive-$lang.update-version" "1.05" "$lang: update version shown"
    drive click 1011
    drive wait done 120000 && sleep 1 && screenshot "box-done-$lang"
    drive box done ok 120000 > "$out/interactive-$lang.success" || fail "$lang: no success box"
  else
    fail "$lang: the flash button never became ready"
  fi
  finish_program "interactive-$lang"
  expect_in "$out/interactive-$lang.out" "revision 1.02 -> 1.05, running updated firmware, flash holds the carried image byte for byte" \
    "$lang: interactive flash"
  expect_in "$out/interactive-$lang.out" "The updater asked for a restart" "$lang: restart offered and requested"
done
[ "$(cat "$out/interactive-ja.warning")" != "" ] && pass "ja: warning has its text" || fail "ja: empty warning"
expect_in "$out/interactive-en.warning" "Wrong use of this program can seriously damage your system." \
  "en: warning has its text"
expect_in "$out/interactive-en.success" "Update Successful. Please turn off your PC." "en: success box text"
expect_in "$out/interactive-ja.success" "アップデートが完了しました。ＰＣを再起動します。" "ja: success box text"

# ---- Unattended flash with the drive's own pace, screenshots while it runs ------------
for lang in ja en; do
  locale=C.UTF-8
  [ $lang = ja ] && locale=ja_JP.UTF-8
  start_program "auto-$lang" "$locale" "$exe" "--emulate=E=drive:rev=1.02,medium,delay=demo" /au
  sleep 12
  screenshot "dialog-flashing-$lang"
  finish_program "auto-$lang"
  expect_in "$out/auto-$lang.out" "revision 1.02 -> 1.05, running updated firmware, flash holds the carried image byte for byte" \
    "$lang: unattended flash"
done

# ---- Launcher options anywhere; a mistyped one ends the program before anything opens --
start_program auto-emulate-last C.UTF-8 "$exe" /au "--emulate=E=drive:rev=1.02"
finish_program auto-emulate-last
expect_in "$out/auto-emulate-last.out" "revision 1.02 -> 1.05, running updated firmware, flash holds the carried image byte for byte" \
  "/au --emulate: the emulated machine is flashed unattended"
for typo in --emualte -emulate; do
  start_program "typo$typo" C.UTF-8 "$exe" "$typo" /au
  drive box launcher ok 60000 > "$out/typo$typo.box" || fail "$typo: no box"
  finish_program "typo$typo"
  expect_in "$out/typo$typo.box" "unknown option $typo" "$typo is refused by name"
done

# ---- Exit codes for deployment tools (--exit-codes; without it 0 in every case) ---------
# The driver starts each program and prints its exit code in full: Wine's own exit status
# keeps only the low byte (3010 would read 194).
run_with_code() {  # run_with_code NAME LOCALE ARGS...: in the background, output and code into NAME.code
  local name=$1 locale=$2
  shift 2
  program_locale=$locale
  LC_ALL=$locale LANG=$locale timeout 240 wine "$driver" run 200000 "$@" </dev/null \
    >"$out/$name.code" 2>"$out/$name.err" &
  program_pid=$!
}
expect_code() {  # expect_code NAME CODE WHAT
  wait "$program_pid" || true
  # The program's own output comes first (the emulated machine's report); the code last.
  local code
  code=$(tail -n 1 "$out/$1.code" 2>/dev/null | tr -d '\r')
  if [ "$code" = "$2" ]; then
    pass "$3 (exit code $2)"
  else
    fail "$3: exit code \"$code\" where $2 was expected"
  fi
}
run_with_code code-restart C.UTF-8 "$exe" /au --exit-codes "--emulate=E=drive:rev=1.02,medium"
expect_code code-restart 3010 "an unattended flash leaves the restart to the caller"
run_with_code code-failed C.UTF-8 "$exe" /au --exit-codes "--emulate=E=drive:rev=1.02,medium,fail=CB.01@3"
expect_code code-failed 1603 "a failed unattended flash says so"
run_with_code code-failed-default C.UTF-8 "$exe" /au "--emulate=E=drive:rev=1.02,medium,fail=CB.01@3"
expect_code code-failed-default 0 "without --exit-codes a failed flash still ends with 0"
run_with_code code-nothing C.UTF-8 "$exe" /au --exit-codes "--emulate=D=disk"
expect_code code-nothing 1602 "a machine without a target drive has nothing written"
run_with_code code-refused C.UTF-8 "$exe" /au --exit-codes --emulate --emulate-rights=refuse
drive box updater ok 120000 >/dev/null || fail "code-refused: no box"
expect_code code-refused 1625 "a refused run says so"
run_with_code code-typo C.UTF-8 "$exe" --exit-codes --emualte /au
drive box launcher ok 60000 >/dev/null || fail "code-typo: no box"
expect_code code-typo 87 "a mistyped option is a bad option"
run_with_code code-interactive C.UTF-8 "$exe" --exit-codes "--emulate=E=drive:rev=1.02,medium"
drive box updater yes 120000 >/dev/null || fail "code-interactive: no warning box"
if drive ready 1011 120000; then
  drive click 1011
  drive box done ok 120000 >/dev/null || fail "code-interactive: no success box"
else
  fail "code-interactive: the flash button never became ready"
fi
expect_code code-interactive 0 "an interactive flash whose restart the program asked for"

# ---- The drive list and the report (--list, --report=FILE) ------------------------------
run_with_code list C.UTF-8 "$exe" --list --exit-codes "--report=$(winepath -w "$out/list.json")" \
  "--emulate=D=drive:rev=1.02 E=drive:rev=1.05 F=disk"
expect_code list 0 "--list finds target drives"
expect_in "$out/list.code" "D:  -           ZANTHOR   DVD-RW ZD-8800    1.02  target drive: would be updated to 1.05" \
  "--list: a drive the image would update"
expect_in "$out/list.code" "E:  -           ZANTHOR   DVD-RW ZD-8800    1.05  target drive: already runs 1.05" \
  "--list: a drive that already runs the image"
expect_in "$out/list.code" "F:  -           GENERIC   EMULATED DISK     1.00  not a target drive" \
  "--list: a device that is no target drive"
expect_in "$out/list.code" "2 target drives found." "--list counts the target drives"
for field in '"mode": "list"' '"letter": "D"' '"verdict": "update"' '"verdict": "same-version"' \
  '"verdict": "not-a-target-drive"' '"outcome": "target-drive-found"' '"action": null'; do
  expect_in "$out/list.json" "$field" "--list report: $field"
done
run_with_code report-failed C.UTF-8 "$exe" /au --exit-codes "--report=$(winepath -w "$out/failed.json")" \
  "--emulate=E=drive:rev=1.02,medium,fail=CB.01@3"
expect_code report-failed 1603 "the report's run: a failed unattended flash"
for field in '"mode": "unattended"' '"outcome": "flash-failed"' '"exit_status": 1603' \
  '"action": {"what": "flash", "letter": "E"' '"step_text": "write 3 of 56 at drive address 0x040000"' \
  '"cdb": "CB 01 00 04 00 00 00 00 08 00 00 00"' '"sense": {"key": 4, "asc": 68, "ascq": 0' \
  '"drive_state": "download-abandoned"'; do
  expect_in "$out/failed.json" "$field" "report after a failed command: $field"
done
# A report target that is no file is refused before anything is opened.
for target in 'dir C:\windows is a directory' 'device NUL is a device'; do
  read -r name path words <<<"$target"
  run_with_code "report-$name" C.UTF-8 "$exe" /au --exit-codes "--report=$path" \
    "--emulate=E=drive:rev=1.02,medium"
  drive box launcher ok 60000 >"$out/report-$name.box" || fail "--report=$path: no box"
  expect_code "report-$name" 87 "--report=$path is refused before the run"
  expect_in "$out/report-$name.box" "$path: $words" "--report=$path: the box says why"
done

# ---- --help and --version where the one who started the program reads them ----------
# From a command prompt: the driver's own console, as the program's parent; the text must
# appear there and the program end by itself (a box would keep it open). From a script
# whose standard output is a file: in the file.
LC_ALL=C.UTF-8 LANG=C.UTF-8 timeout 120 wine "$driver" console 60000 "$exe" --help </dev/null \
  >"$out/help-console.txt" 2>>"$out/driver.err" || fail "help in a console: the program did not end"
expect_in "$out/help-console.txt" "usage: odflash.exe [--exit-codes]" "--help reaches the console it was started from"
expect_in "$out/help-console.txt" "3010 the drive was flashed" "--help in the console lists the exit codes"
start_program version-file C.UTF-8 "$exe" --version
finish_program version-file
expect_in "$out/version-file.out" "carried firmware: version 1.05" "--version reaches a standard output of a file"

# ---- Sleep and shutdown held off while a flash runs, and only then --------------------
start_program safety C.UTF-8 "$exe" "--emulate=E=drive:rev=1.02,delay=demo"
drive box updater yes 120000 >/dev/null || fail "safety: no warning box"
if drive ready 1011 120000; then
  drive endsession > "$out/safety.ready-endsession"
  drive click 1011
  sleep 4
  drive endsession > "$out/safety.flashing-endsession"
  drive suspend > "$out/safety.flashing-suspend"
  drive box done ok 120000 > /dev/null || fail "safety: no success box"
else
  fail "safety: the flash button never became ready"
fi
finish_program safety
expect_in "$out/safety.ready-endsession" "allowed" "the session may end before a flash"
expect_in "$out/safety.flashing-endsession" "refused" "the session may not end during a flash"
expect_in "$out/safety.flashing-suspend" "refused" "the system may not suspend during a flash"
expect_in "$out/safety.out" "running updated firmware, flash holds the carried image byte for byte" \
  "the flash under the queries completed"

# The end of the session is allowed again once the flash has ended: the failed flash leaves
# the dialog open to be asked.
start_program safety-after C.UTF-8 "$exe" "--emulate=E=drive:rev=1.02,fail=CB.01@3"
drive box updater yes 120000 >/dev/null || fail "safety-after: no warning box"
if drive ready 1011 120000; then
  drive click 1011
  sleep 2
  drive ready 1009 120000 || fail "safety-after: the flash did not end"
  sleep 1
  drive endsession > "$out/safety-after.endsession"
  drive click 2
else
  fail "safety-after: the flash button never became ready"
fi
finish_program safety-after
expect_in "$out/safety-after.endsession" "allowed" "the session may end after a flash"

# ---- One writer per drive: a second program on the same emulated machine --------------
pair="--emulate=name=wine-pair-$$ E=drive:rev=1.02,delay=demo"
start_program pair-first C.UTF-8 "$exe" "$pair" /au
first_pid=$program_pid
sleep 8
start_program pair-second C.UTF-8 "$exe" "$pair" /au
# With its only drive held elsewhere the simulator finds no adapter: on the NT family the
# transport start fails, which ends the run with message 14.
drive box updater ok 120000 > "$out/pair-second.box" || fail "pair-second: no box"
finish_program pair-second
program_pid=$first_pid
finish_program pair-first
expect_in "$out/pair-first.out" "revision 1.02 -> 1.05, running updated firmware" "the first program flashed the drive"
expect_in "$out/pair-second.err" "emulated drive E: is in use by another program" "the second program was told the drive is in use"
expect_in "$out/pair-second.out" "revision 1.02 -> 1.02, running its original firmware" "the second program sent the drive nothing"

# ---- The NT path without drives: "SPTI ERROR", then message 14 ------------------------
start_program spti-error C.UTF-8 "$exe"
drive box updater ok 120000 > "$out/spti-error.box" || fail "spti-error: no box"
finish_program spti-error
expect_in "$out/spti-error.box" "administrative privileges are needed" "NT path without drives ends in message 14"

# ---- The program without a firmware: message 5 ----------------------------------------
start_program no-image C.UTF-8 "$ODFLASH_ROOT/build/win32/odflash.exe" --emulate
drive box updater ok 120000 > "$out/no-image.box" || fail "no-image: no box"
finish_program no-image
expect_in "$out/no-image.box" "Incorrect file" "unpacked program refuses to run without its firmware"
wineserver -k </dev/null >/dev/null 2>&1 || true

# ---- Windows 9x: the ASPI library of our own, loaded from the system directory --------
prepare_prefix "$ODFLASH_ROOT/build/wineprefix-win98" win98
system_dir=$WINEPREFIX/drive_c/windows/system32
cp "$aspi_dll" "$system_dir/wnaspi32.dll"
export WINEDLLOVERRIDES="wnaspi32=n;mscoree,mshtml="
export ODFLASH_ASPI_MACHINE="E=drive:rev=1.02,medium"
export ODFLASH_ASPI_REPORT
ODFLASH_ASPI_REPORT=$(winepath -w "$out/win98-drive.txt")
start_program win98 C.UTF-8 "$exe" /au
finish_program win98
expect_in "$out/win98-drive.txt" "revision=1.05 firmware=updated flash=holds-image" \
  "Windows 9x path flashes the drive through the ASPI library"

# A target in front of the drive never answers: its INQUIRY times out once and is aborted,
# and the scan goes on to find the drive behind it on the next adapter.
export ODFLASH_ASPI_LAYOUT="2 1:0 0:0"
ODFLASH_ASPI_REPORT=$(winepath -w "$out/win98-hung.txt")
start_program win98-hung C.UTF-8 "$exe" /au
finish_program win98-hung
expect_in "$out/win98-hung.txt" "revision=1.05 firmware=updated flash=holds-image" \
  "Windows 9x path finds the drive behind a target that never answers"
expect_in "$out/win98-hung.txt" "withdrawn=1" "the one request that timed out was aborted"
unset ODFLASH_ASPI_LAYOUT

# ---- Windows 9x on its own terms: the wide functions that Windows 98 has only as stubs --
# Wine implements them all. odflash-stubbed.exe is the product's own objects with every such
# import (and every lookup of one by name) answered by w98stubs.dll, whose functions fail
# with ERROR_CALL_NOT_IMPLEMENTED as Windows 98's do and record each call: the 9x path,
# start-up and the runtime's locks included, may call none of them.
stubbed=build/win32/odflash-stubbed.exe
# (The listing is read whole: grep -q would end the pipe early.)
if i686-w64-mingw32-objdump -p "$stubbed" | grep -i 'DLL Name: w98stubs.dll' >/dev/null; then
  pass "the stubbed program takes its wide functions and lookups from the stubs"
else
  fail "the stubbed program does not import the stubs"
fi
"$pack" build --updater "$stubbed" --image "$out/zd8800-105.bin" -o "$out/odflash-stubbed-1.05.exe" >/dev/null
cp build/win32/w98stubs.dll "$out/"
export ODFLASH_STUB_LOG
for lang in en ja; do
  locale=C.UTF-8
  [ $lang = ja ] && locale=ja_JP.UTF-8
  : > "$out/win98-stub-calls-$lang.txt"
  ODFLASH_STUB_LOG=$(winepath -w "$out/win98-stub-calls-$lang.txt")
  ODFLASH_ASPI_REPORT=$(winepath -w "$out/win98-stubbed-$lang.txt")
  start_program "win98-stubbed-$lang" "$locale" "$out/odflash-stubbed-1.05.exe" /au
  finish_program "win98-stubbed-$lang"
  expect_in "$out/win98-stubbed-$lang.txt" "revision=1.05 firmware=updated flash=holds-image" \
    "$lang: Windows 9x path flashes the drive with the wide functions stubbed"
  if [ -s "$out/win98-stub-calls-$lang.txt" ]; then
    fail "$lang: the Windows 9x path called what Windows 98 has only as stubs: $(sort -u "$out/win98-stub-calls-$lang.txt" | tr '\n' ' ')"
  else
    pass "$lang: the Windows 9x path called no function that Windows 98 has only as a stub"
  fi
done
unset ODFLASH_STUB_LOG
wineserver -k </dev/null >/dev/null 2>&1 || true

if [ $failures -ne 0 ]; then
  echo "Wine runs: $failures failed; see $out"
  exit 1
fi
echo "Wine runs passed; screenshots in $out"
