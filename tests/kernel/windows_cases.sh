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

# serve NAME MACHINE: the served drive up, E: linked to its node.
serve() {
  local nodes
  rm -f "$out/$1.verdict"
  nodes=$("$root/tests/kernel/served_drive.sh" up "win-$1" "$2" "$out/$1.trace" \
    "$out/$1.verdict" "$material/zd8800-105.bin") || return 1
  ln -sfn "${nodes% *}" "$WINEPREFIX/dosdevices/e::"
  # Wine's mount manager takes its drives from the prefix when it starts: a server started
  # before the link was made may not know E: as the drive (a run then finds no drive and
  # sends nothing). The next Wine program starts a new one.
  timeout 60 wineserver -k </dev/null >/dev/null 2>&1
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1
}
unserve() {
  "$root/tests/kernel/served_drive.sh" down "win-$1"
  head -n 1 "$out/$1.verdict" 2>/dev/null
}

# The served drive (tests/kernel/served_drive.sh) with each row's machine text; the verdict
# of the same row in process comes from the host (build/kernel-guest/windows-inproc).
served_cases() {
  source "$root/tests/kernel/windows_rows.sh"
  local row verdict inproc reached
  for row in "${windows_rows[@]}"; do
    windows_row "$row"
    if ! serve "$row_name" "$row_machine"; then
      record_case odflash.exe "$row_name" - "the served drive did not come up" FAIL
      continue
    fi
    run_unattended "$row_name" 400
    verdict=$(unserve "$row_name")
    inproc=$(head -n 1 "$material/windows-inproc/$row_name.verdict" 2>/dev/null)
    reached=$(awk -F'\t' -v c="$row_command" '$1=="command" && index($2, c) == 1' \
      "$out/$row_name.trace" 2>/dev/null | wc -l)
    if [ "$run_status" -eq 0 ] && [ -n "$verdict" ] && [ "$verdict" = "$inproc" ] &&
      [[ "$verdict" == *"$row_expected"* ]] && [ "$reached" -ge 1 ]; then
      record_case odflash.exe "$row_name" "$run_status" "$verdict" ok
    else
      record_case odflash.exe "$row_name" "$run_status" \
        "through the kernel: ${verdict:-no verdict}; in process: ${inproc:-none}; $row_command received: $reached" FAIL
    fi
  done
}

# The driver (tests/win32/driver) works the dialog from outside, as a user would.
drive_dialog() {
  timeout 200 wine "$material/odflash-driver.exe" "$@" </dev/null 2>>"$out/driver.err"
}
screenshot() { timeout 60 import -window root "$out/$1.png" 2>/dev/null; }

# One flash through the dialog: the warning, the flash button, the success box; screenshots
# of each under windows/.
interactive_case() {
  serve interactive "E=drive:rev=1.02" || {
    record_case odflash.exe interactive - "the served drive did not come up" FAIL
    return
  }
  timeout 600 wine "$exe" </dev/null >"$out/interactive.out" 2>"$out/interactive.err" &
  local pid=$! steps=""
  if drive_dialog wait updater 240000; then
    screenshot interactive-warning
    drive_dialog box updater yes 60000 >"$out/interactive.warning" && steps="warning"
  fi
  if drive_dialog ready 1011 240000; then
    screenshot interactive-ready
    steps="$steps, ready $(drive_dialog text 1008)"
    drive_dialog click 1011 && steps="$steps, flash"
    if drive_dialog wait done 400000; then
      screenshot interactive-done
      drive_dialog box done ok 60000 >"$out/interactive.success" && steps="$steps, success box"
    fi
  fi
  wait "$pid"
  local status=$? verdict
  verdict=$(unserve interactive)
  if [ "$status" -ne 124 ] && [[ "$verdict" == *"running updated firmware, flash holds the carried image"* ]] &&
    [[ "$steps" == *"success box"* ]]; then
    record_case odflash.exe interactive "$status" "$verdict ($steps)" ok
  else
    record_case odflash.exe interactive "$status" "${verdict:-no verdict} (${steps:-no step})" FAIL
  fi
}

# The Windows 9x path with Wine's own ASPI library (see README.md, "Windows 9x through the
# kernel"): it counts its host adapters in the registry's SCSI device map and serves none
# here, so the unattended run must end by itself having sent the drive nothing. The verdict
# keeps what the library said and what the map holds.
win98_case() {
  timeout 120 wine reg add 'HKCU\Software\Wine' /v Version /d win98 /f </dev/null >/dev/null 2>&1
  serve win98 "E=drive:rev=1.02" || {
    record_case odflash.exe win98-wine-aspi - "the served drive did not come up" FAIL
    return
  }
  WINEDEBUG=-all,trace+aspi,fixme+aspi run_unattended win98 400
  local verdict vendor adapters devicemap
  verdict=$(unserve win98)
  timeout 120 wine reg query 'HKLM\HARDWARE\DEVICEMAP\Scsi' /s </dev/null >"$out/win98.devicemap" 2>&1
  timeout 120 wine reg add 'HKCU\Software\Wine' /v Version /d win7 /f </dev/null >/dev/null 2>&1
  adapters=$(grep -m1 -o 'Returning [0-9]* host adapters' "$out/win98.err")
  devicemap=$(tr -d '\r' <"$out/win98.devicemap" | grep -c 'Scsi Port')
  vendor=$(awk -F'\t' '$1=="command" && $2 ~ /^C[BC] /' "$out/win98.trace" 2>/dev/null | wc -l)
  if [ "$run_status" -ne 124 ] && [ "$vendor" -eq 0 ] &&
    [[ "$verdict" == *"running its original firmware"* ]]; then
    record_case odflash.exe win98-wine-aspi "$run_status" \
      "Wine's ASPI library: ${adapters:-no answer}; ports in the device map: $devicemap; $verdict" ok
  else
    record_case odflash.exe win98-wine-aspi "$run_status" \
      "${adapters:-no answer}; vendor commands: $vendor; ${verdict:-no verdict}" FAIL
  fi
}

case ${1:-stock} in
  stock) stock_cases ;;
  served)
    served_cases
    interactive_case
    win98_case
    ;;
esac

timeout 30 wineserver -k </dev/null >/dev/null 2>&1
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
umount "$WINEPREFIX" 2>/dev/null
[ "$case_failures" -eq 0 ]
