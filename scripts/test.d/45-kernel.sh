#!/usr/bin/env bash
# Both programs through a real kernel's SCSI stack: Debian's kernel boots once under QEMU
# (scripts/kernel-guest.sh) with this machine's root, and the guest runs every case there
# (tests/kernel/guest_suite.sh): the Linux program's, the unchanged Windows program's under
# Wine, and the benchmark, against the emulated drive served through the kernel's target
# layer (odflash-target). One line per case; the table build/kernel-runs/results.tsv holds
# program, case, exit status, verdict and result.
source "$(dirname "$0")/../prelude.sh"
material=build/kernel-guest
runs=build/kernel-runs
mkdir -p "$material"

# ---- The guest's material, built here ----------------------------------------------------
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$JOBS" --target odflash odflash-pack odflash-target
# The Linux program packed with each image its cases carry.
bash tests/kernel/linux_material.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$JOBS" --target odflash_kernel_bench
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$JOBS"
cmake --preset win32-tests >/dev/null
cmake --build --preset win32-tests -j "$JOBS" --target odflash-driver

pack=build/linux/tools/odflash-pack
"$pack" demo-image --version 105 --force -o "$material/zd8800-105.bin" >/dev/null
"$pack" build --updater build/win32/odflash.exe --image "$material/zd8800-105.bin" \
  -o "$material/odflash-1.05.exe" >/dev/null
cp build/win32-tests/tests/win32/driver/odflash-driver.exe "$material/"

# The Wine prefix, prepared here once: the guest's first Wine start would otherwise create
# it, minutes under software emulation. E: is registered as a CD drive; its device link is
# made in the guest, where the node's name is known.
prefix=$ODFLASH_ROOT/$material/wineprefix
if ! grep -q '^"e:"="cdrom"' "$prefix/system.reg" 2>/dev/null; then
  export WINEDEBUG=-all
  source scripts/wine-server.sh
  source scripts/wine-prefix.sh
  rm -rf "$prefix"
  prepare_wine_prefix "$prefix" win7
  timeout 60 wine reg add 'HKLM\Software\Wine\Drives' /v e: /d cdrom /f </dev/null >/dev/null 2>&1
  wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
  grep -q '^"e:"="cdrom"' "$prefix/system.reg" || { echo "the Wine prefix lacks its E: entry"; exit 1; }
fi

# Each Windows row in process first (the same program under --emulate with the row's machine
# text, on this machine): the guest's run through the kernel must end with the same verdict.
inproc=$material/windows-inproc
rm -rf "$inproc"
mkdir -p "$inproc"
source tests/kernel/windows_rows.sh
(
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  for row in "${windows_rows[@]}"; do
    windows_row "$row"
    timeout 120 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
      wine "$material/odflash-1.05.exe" "--emulate=$row_machine" /au \
      </dev/null >"$inproc/$row_name.out" 2>"$inproc/$row_name.err" || true
    # Wine ends the program's lines with CR LF.
    sed -n 's/\r$//; s/^Emulated drive [A-Z]: //p' "$inproc/$row_name.out" | head -n 1 \
      >"$inproc/$row_name.verdict"
  done
  wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 60 wineserver -w </dev/null >/dev/null 2>&1 || true
)

# ---- One boot -------------------------------------------------------------------------
# The served drive, or (with ODFLASH_KERNEL_DRIVE=stock) QEMU's own CD drive answering
# INQUIRY as the target model, with a medium to eject. ODFLASH_KERNEL_PARTS="windows bench"
# (say) runs only those parts of the suite.
mode=${ODFLASH_KERNEL_DRIVE:-served}
qemu_drive=()
if [ "$mode" = stock ]; then
  truncate -s 2M "$material/disc.img"
  for a in -device virtio-scsi-pci,id=scsi \
    -drive "if=none,id=cd,media=cdrom,format=raw,file=$material/disc.img" \
    -device "scsi-cd,bus=scsi.0,drive=cd,vendor=ZANTHOR,product=DVD-RW ZD-8800,ver=1.02"; do
    qemu_drive+=(--qemu-arg "$a")
  done
fi
rm -rf "$runs"
mkdir -p "$runs"
: >"$runs/results.tsv"
started=$SECONDS
guest_status=0
bash scripts/kernel-guest.sh --results "$runs" --timeout 1500 "${qemu_drive[@]}" \
  tests/kernel/guest_suite.sh "$mode" ${ODFLASH_KERNEL_PARTS:-} >"$runs/boot.log" 2>&1 ||
  guest_status=$?
echo "the guest ran for $((SECONDS - started)) s (drive: $mode)"

# ---- One line per case ----------------------------------------------------------------
failed=0
passed=0
while IFS=$'\t' read -r program name status verdict result; do
  if [ "$result" = ok ]; then
    passed=$((passed + 1))
    printf 'ok  : %s %s (status %s): %s\n' "$program" "$name" "$status" "$verdict"
  else
    failed=$((failed + 1))
    printf 'FAIL: %s %s (status %s): %s\n' "$program" "$name" "$status" "$verdict"
  fi
done <"$runs/results.tsv"
if [ "$guest_status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  echo "FAIL: the guest ended with status $guest_status"
  failed=$((failed + 1))
fi
if [ "$passed" -eq 0 ] || [ "$failed" -ne 0 ]; then
  tail -n 40 "$runs/console.log" 2>/dev/null || tail -n 40 "$runs/boot.log"
  echo "$passed passed, $failed failed"
  exit 1
fi
echo "$passed passed, 0 failed"
