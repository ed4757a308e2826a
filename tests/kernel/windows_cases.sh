#!/usr/bin/env bash
# In the kernel guest: the unchanged Windows program under Wine, its drive letter E: mapped
# to the guest's CD-ROM node, against the drive the kernel has bound. The Wine prefix was
# prepared on the host (build/kernel-guest/wineprefix, E: registered as a CD drive); here a
# tmpfs layer over it takes Wine's writes, since the guest's root is read-only.
#   windows_cases.sh stock    QEMU's own CD drive: the enter command is refused
#   windows_cases.sh served   the emulated drive served through the target layer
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

# QEMU's drive refuses the vendor commands, and the Windows program reports a failed flash
# in its dialog alone (an unattended run shows none): what is checked is that it ended by
# itself and that Wine carried the NT path's three requests to the kernel's device.
stock_cases() {
  local node
  node=$(find_cdrom_node ZANTHOR 20) || {
    record_case odflash.exe setup 1 "no ZANTHOR CD-ROM node appeared" FAIL
    return
  }
  ln -sfn "$node" "$WINEPREFIX/dosdevices/e::"
  WINEDEBUG=-all,+cdrom run_unattended stock-enter-refused 400
  local err=$out/stock-enter-refused.err missing="" request
  for request in IOCTL_SCSI_GET_INQUIRY_DATA IOCTL_SCSI_GET_CAPABILITIES \
    IOCTL_SCSI_PASS_THROUGH_DIRECT; do
    grep -q "$request" "$err" || missing="$missing $request"
  done
  if [ "$run_status" -eq 0 ] && [ -z "$missing" ]; then
    record_case odflash.exe stock-enter-refused "$run_status" \
      "ended by itself; $(grep -c IOCTL_SCSI_PASS_THROUGH_DIRECT "$err") pass-throughs reached the device" ok
  else
    record_case odflash.exe stock-enter-refused "$run_status" "requests missing:${missing:- none}" FAIL
  fi
}

# The served drive (tests/kernel/served_drive.sh) with each row's machine text; the verdict
# of the same row in process comes from the host (build/kernel-guest/windows-inproc).
served_cases() {
  source "$root/tests/kernel/windows_rows.sh"
  local row nodes verdict inproc
  for row in "${windows_rows[@]}"; do
    windows_row "$row"
    rm -f "$out/$row_name.verdict"
    if ! nodes=$("$root/tests/kernel/served_drive.sh" up "win-$row_name" "$row_machine" \
      "$out/$row_name.trace" "$out/$row_name.verdict" "$material/zd8800-105.bin"); then
      record_case odflash.exe "$row_name" - "the served drive did not come up" FAIL
      continue
    fi
    ln -sfn "${nodes% *}" "$WINEPREFIX/dosdevices/e::"
    run_unattended "$row_name" 400
    "$root/tests/kernel/served_drive.sh" down "win-$row_name"
    verdict=$(head -n 1 "$out/$row_name.verdict" 2>/dev/null)
    inproc=$(head -n 1 "$material/windows-inproc/$row_name.verdict" 2>/dev/null)
    if [ "$run_status" -eq 0 ] && [ -n "$verdict" ] && [ "$verdict" = "$inproc" ] &&
      [[ "$verdict" == *"$row_expected"* ]]; then
      record_case odflash.exe "$row_name" "$run_status" "$verdict" ok
    else
      record_case odflash.exe "$row_name" "$run_status" \
        "through the kernel: ${verdict:-no verdict}; in process: ${inproc:-none}" FAIL
    fi
  done
}

case ${1:-stock} in
  stock) stock_cases ;;
  served) served_cases ;;
esac

timeout 30 wineserver -k </dev/null >/dev/null 2>&1
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
umount "$WINEPREFIX" 2>/dev/null
[ "$case_failures" -eq 0 ]
