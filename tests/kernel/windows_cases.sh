#!/usr/bin/env bash
# In the kernel guest: the unchanged Windows program under Wine, its drive letter E: mapped
# to the guest's CD-ROM node, against the drive the kernel has bound. The Wine prefix was
# prepared on the host (build/kernel-guest/wineprefix, E: registered as a CD drive); here a
# tmpfs layer over it takes Wine's writes, since the guest's root is read-only.
#   windows_cases.sh stock   QEMU's own CD drive: the enter command is refused
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/kernel/case_results.sh"
material=$root/build/kernel-guest
out=$ODFLASH_RESULTS/windows
mkdir -p "$out"
exe=$material/odflash-1.05.exe

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=/tmp/wineprefix
mkdir -p /tmp/wine-layer/upper /tmp/wine-layer/work "$WINEPREFIX"
if ! mount -t overlay overlay \
  -o "lowerdir=$material/wineprefix,upperdir=/tmp/wine-layer/upper,workdir=/tmp/wine-layer/work" \
  "$WINEPREFIX"; then
  record_case odflash.exe setup 1 "no writable layer over the Wine prefix" FAIL
  exit 1
fi

node=$(find_cdrom_node ZANTHOR 20) || {
  record_case odflash.exe setup 1 "no ZANTHOR CD-ROM node appeared" FAIL
  exit 1
}
ln -sfn "$node" "$WINEPREFIX/dosdevices/e::"
echo "windows: E: is $node"

# A display for the dialog; the unattended runs show it too.
Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=:7
for ((i = 0; i < 100; i++)); do [ -e /tmp/.X11-unix/X7 ] && break; sleep 0.1; done
started=$SECONDS
timeout 300 wineserver -p </dev/null >/dev/null 2>&1
timeout 300 wine cmd /c exit </dev/null >/dev/null 2>&1
echo "windows: Wine started in $((SECONDS - started)) s"

# run_unattended NAME SECONDS: the program with /au, its output in files (Wine's helper
# processes would hold a pipe open); sets run_status.
run_unattended() {
  local started=$SECONDS
  timeout "$2" wine "$exe" /au </dev/null >"$out/$1.out" 2>"$out/$1.err"
  run_status=$?
  echo "windows: $1 took $((SECONDS - started)) s"
}

stock_cases() {
  run_unattended stock-enter-refused 400
  if [ "$run_status" -ne 124 ] && grep -q 'enter download mode' "$out/stock-enter-refused.err" &&
    grep -q '5/20/00' "$out/stock-enter-refused.err"; then
    record_case odflash.exe stock-enter-refused "$run_status" "enter refused with 5/20/00" ok
  else
    record_case odflash.exe stock-enter-refused "$run_status" \
      "$(head -c 300 "$out/stock-enter-refused.err")" FAIL
  fi
}

case ${1:-stock} in
  stock) stock_cases ;;
esac

timeout 30 wineserver -k </dev/null >/dev/null 2>&1
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
umount "$WINEPREFIX" 2>/dev/null
[ "$case_failures" -eq 0 ]
