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
wineserver -k </dev/null >/dev/null 2>&1 || true

if [ $failures -ne 0 ]; then
  echo "Wine runs: $failures failed; see $out"
  exit 1
fi
echo "Wine runs passed; screenshots in $out"
