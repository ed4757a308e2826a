#!/usr/bin/env bash
# The SG_IO back end against a real Linux kernel: Debian's kernel boots under QEMU (software
# emulation) with an emulated SCSI DVD drive that answers INQUIRY as the target model (and a
# second drive of another make, without a medium), and
# the guest program (tests/qemu/sgio_guest.cc) runs over the back end inside it. The kernel
# package is fetched from Debian and unpacked under build/debian-kernel, never installed.
source "$(dirname "$0")/../prelude.sh"
work=build/qemu
mkdir -p "$work"

# The guest programs come from the native build: the back end alone, and the system's own
# code (simulator, transport selection, drive commands, discovery) over it.
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$JOBS" --target odflash_sgio_guest odflash_stack_guest \
  odflash_program_guest odflash-pack
guest=build/linux/tests/qemu/odflash_sgio_guest
stack=build/linux/tests/qemu/odflash_stack_guest
program=build/linux/tests/qemu/odflash_program_guest
pack=build/linux/tools/odflash-pack

# Debian's current 6.1 kernel, shared with the kernel step's guest.
source scripts/debian-kernel.sh
fetch_debian_kernel build/debian-kernel || exit 1
pkg=$(basename "$kroot")
release=$krelease
kernel=$kimage

# A hand-made initramfs: busybox, the drivers of the emulated drive, the guest program.
modules="virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci scsi_common scsi_mod virtio_scsi cdrom sr_mod sg"
initrd="$work/initrd"
rm -rf "$initrd" && mkdir -p "$initrd"/{bin,dev,proc,sys,tmp,lib/modules}
cp /bin/busybox "$initrd/bin/busybox"
for m in $modules; do
  ko=$(find "$kroot/lib/modules/$release" -name "$m.ko" | head -n 1)
  [ -n "$ko" ] || { echo "module $m missing from $pkg"; exit 1; }
  cp "$ko" "$initrd/lib/modules/"
done
cp "$guest" "$initrd/bin/sgio_guest"
cp "$stack" "$initrd/bin/stack_guest"
# The program itself, carrying a demonstration image 1.05 as a shipped updater does.
"$pack" demo-image --version 105 --force -o "$work/demo.bin" >/dev/null
"$pack" build --updater "$program" --image "$work/demo.bin" -o "$initrd/bin/odflash" >/dev/null
cat >"$initrd/init" <<INIT
#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
/bin/busybox mount -t devtmpfs dev /dev
# A synchronous SCSI scan names the drives in the order of their target ids.
for m in $modules; do
  args=""
  [ "\$m" = scsi_mod ] && args="scan=sync"
  /bin/busybox insmod /lib/modules/\$m.ko \$args || echo "insmod \$m failed"
done
# The drives appear once the SCSI scan has run; wait for them at most 10 s.
n=0
while [ ! -b /dev/sr1 ] && [ \$n -lt 100 ]; do /bin/busybox usleep 100000; n=\$((n + 1)); done
/bin/stack_guest
echo "ODFLASH-STACK-EXIT: \$?"
/bin/sgio_guest
echo "ODFLASH-GUEST-EXIT: \$?"
# The program as a user runs it: the list, then an unattended run with its report. The
# stock drive refuses the vendor commands, so the run must fail at the enter command.
/bin/odflash --list >/tmp/list.txt 2>&1
echo "ODFLASH-LIST-EXIT: \$?"
/bin/busybox sed 's/^/ODFLASH-LIST: /' /tmp/list.txt
/bin/odflash --ui=terminal --report=/tmp/report.json /au </dev/null >/tmp/run.txt 2>&1
echo "ODFLASH-RUN-EXIT: \$?"
/bin/busybox sed 's/^/ODFLASH-REPORT: /' /tmp/report.json
/bin/busybox poweroff -f
INIT
chmod +x "$initrd/init"
(cd "$initrd" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz"

# A medium in the tray, so that the eject has something to eject.
truncate -s 2M "$work/disc.img"

log="$work/guest.log"
rm -f "$log"
status=0
timeout 240 qemu-system-x86_64 -machine q35 -accel tcg -cpu max -m 256 -smp 1 \
  -display none -monitor none -serial "file:$log" -nic none -no-reboot \
  -kernel "$kernel" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 panic=-1 quiet" \
  -device virtio-scsi-pci,id=scsi \
  -drive if=none,id=cd,media=cdrom,format=raw,file="$work/disc.img" \
  -device scsi-cd,bus=scsi.0,scsi-id=0,lun=0,drive=cd,vendor=ZANTHOR,product="DVD-RW ZD-8800",ver=1.02 \
  -drive if=none,id=cd2,media=cdrom \
  -device scsi-cd,bus=scsi.0,scsi-id=1,lun=0,drive=cd2,vendor=BRANDX,product="DVD-ROM BX-1",ver=2.00 \
  </dev/null || status=$?
# The serial console ends its lines with CR LF.
sed -i 's/\r$//' "$log" 2>/dev/null || true
cat "$log" 2>/dev/null | sed -n '/^\(ok  \|FAIL\|     \|ODFLASH-\)/p'
if [ "$status" -ne 0 ]; then
  echo "qemu ended with status $status"
  tail -n 30 "$log" 2>/dev/null || true
  exit 1
fi
failed=0
grep -q '^ODFLASH-STACK: PASS' "$log" || failed=$((failed + 1))
grep -q '^ODFLASH-GUEST: PASS' "$log" || failed=$((failed + 1))

# The program's own words: the list names both drives by their nodes, and the report of the
# refused flash names the enter command and the drive's sense.
program_checks() {
  grep -q '^ODFLASH-LIST-EXIT: 0' "$log" &&
    grep -qE '^ODFLASH-LIST: C:  /dev/sr0 +ZANTHOR +DVD-RW ZD-8800 +1\.02  target drive: would be updated to 1\.05' "$log" &&
    grep -qE '^ODFLASH-LIST: D:  /dev/sr1 +BRANDX +DVD-ROM BX-1 +2\.00  not a target drive' "$log" &&
    grep -q '^ODFLASH-LIST: 1 target drive found\.' "$log" &&
    grep -q '^ODFLASH-RUN-EXIT: 1' "$log" &&
    grep -q '^ODFLASH-REPORT:   "outcome": "flash-failed",' "$log" &&
    grep -q '^ODFLASH-REPORT:     {"letter": "C", "device": "/dev/sr0"' "$log" &&
    grep -q '^ODFLASH-REPORT:     "step": "enter",' "$log" &&
    grep -q '^ODFLASH-REPORT:       "name": "vendor mode (enter download mode)",' "$log" &&
    grep -q '"sense": {"key": 5, "asc": 32, "ascq": 0, "text": "5/20/00"}' "$log"
}
if program_checks; then
  echo "ok  : the program lists the drives and reports the refused enter command with 5/20/00"
else
  echo "FAIL: the program's list or report"
  sed -n '/^ODFLASH-\(LIST\|RUN\|REPORT\)/p' "$log"
  failed=$((failed + 1))
fi
if [ "$failed" -ne 0 ]; then
  tail -n 30 "$log" 2>/dev/null || true
  echo "$((3 - failed)) passed, $failed failed"
  exit 1
fi
echo "3 passed, 0 failed"
