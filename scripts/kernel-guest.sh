#!/usr/bin/env bash
# Boots Debian's kernel under QEMU with this machine's own root file system (read-only, over
# 9p) and runs one guest script in it, as root, with the kernel's SCSI target layer, its
# loopback fabric and the CD-ROM drivers loaded. One boot runs as many cases as the script
# holds. The guest's console comes back on standard output as it is written.
#
#   scripts/kernel-guest.sh [options] [--] SCRIPT [ARG...]
#     --results DIR   the writable folder the guest shares with this machine; it appears in
#                     the guest at the same path (default build/kernel-runs/guest)
#     --timeout S     the whole boot's bound in seconds (default 1200)
#     --memory MB     the guest's memory (default 1536)
#     --cpus N        the guest's processors (default 2)
#     --qemu-arg ARG  one more argument for QEMU (repeatable), e.g. an emulated drive
#
# The guest runs SCRIPT from the caller's working folder with ODFLASH_RESULTS set to the
# results folder's path, HOME and TMPDIR on a fresh tmpfs. /proc, /sys, /dev, /dev/pts,
# /dev/shm, /tmp, /run and configfs (/sys/kernel/config) are the guest's own; the checkout is
# seen at its own path even where it lies below one of them. The results folder receives
# console.log (the whole console) and guest-status (SCRIPT's exit status).
#
# Exits with SCRIPT's status; 124 when the bound ran out; 125 when the guest ended without
# reporting one (a panic, a failed mount) or could not be started.
#
# ODFLASH_QEMU_ACCEL chooses QEMU's accelerator (default tcg, the software emulation that
# the CI machine has); kvm makes local runs faster where /dev/kvm is usable.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/debian-kernel.sh"

results="$root/build/kernel-runs/guest"
bound=1200
memory=1536
cpus=2
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --results) results=$2; shift 2 ;;
    --timeout) bound=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --qemu-arg) extra+=("$2"); shift 2 ;;
    --) shift; break ;;
    -*) echo "kernel-guest: unknown option $1" >&2; exit 125 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: kernel-guest.sh [options] [--] SCRIPT [ARG...]" >&2; exit 125; }
script=$(realpath "$1")
shift
[ -f "$script" ] || { echo "kernel-guest: no script $script" >&2; exit 125; }
mkdir -p "$results"
results=$(realpath "$results")
for path in "$results" "$root"; do
  case $path in
    *[[:space:]]* | *\'*)
      echo "kernel-guest: $path: the checkout's and the results' paths must hold no blank or quote" >&2
      exit 125 ;;
  esac
done

work="$root/build/kernel-guest"
mkdir -p "$work"
fetch_debian_kernel "$root/build/debian-kernel" || exit 125

# The drivers the guests need: 9p for the roots, the target layer and its loopback fabric for
# served drives, virtio SCSI for QEMU's own drives, the CD-ROM and generic SCSI drivers, and
# overlayfs for writable layers over the read-only root.
modules="virtio_pci 9p 9pnet_virtio configfs uio target_core_mod target_core_user tcm_loop
  virtio_scsi cdrom sr_mod sg overlay"
initrd="$work/initrd"
rm -rf "$initrd" && mkdir -p "$initrd"/{bin,dev,proc,sys,host,hostview,results,etc/target,lib/modules}
cp /bin/busybox "$initrd/bin/busybox"
module_files=$(debian_kernel_module_files $modules) || exit 125
for f in $module_files; do
  cp "$kroot/lib/modules/$krelease/$f" "$initrd/lib/modules/"
  basename "$f" >>"$initrd/lib/modules/order"
done
cat >"$initrd/init" <<'INIT'
#!/bin/busybox sh
b=/bin/busybox
$b mount -t proc proc /proc
$b mount -t sysfs sys /sys
$b mount -t devtmpfs dev /dev
for ko in $($b cat /lib/modules/order); do
  $b insmod /lib/modules/$ko || echo "kernel-guest: insmod $ko failed"
done
status=125
if $b mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,cache=loose,ro hostroot /host &&
  $b mount --bind /host /hostview &&
  $b mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results /results &&
  . /results/guest.env; then
  $b mount -t proc proc /host/proc
  $b mount -t sysfs sys /host/sys
  $b mount -t configfs configfs /host/sys/kernel/config
  $b mount -t devtmpfs dev /host/dev
  $b mkdir -p /host/dev/pts /host/dev/shm
  $b mount -t devpts devpts /host/dev/pts
  $b mount -t tmpfs shm /host/dev/shm
  $b mount -t tmpfs tmp /host/tmp
  $b mount -t tmpfs run /host/run
  $b ip link set lo up 2>/dev/null
  $b hostname odflash-guest
  # A checkout under /tmp or /run would lie hidden below the guest's own folders there: it
  # is shown again from the untouched view of this machine's root, then the results folder
  # is laid over its place, wherever that is.
  if $b mkdir -p "/host$checkout_dir" &&
    $b mount --bind "/hostview$checkout_dir" "/host$checkout_dir" &&
    $b mkdir -p "/host$results_dir" && $b mount --bind /results "/host$results_dir"; then
    $b chroot /host /bin/bash "$results_dir/guest-command"
    status=$?
  fi
fi
echo "$status" >/results/guest-status
echo "ODFLASH-GUEST-STATUS: $status"
$b sync
$b poweroff -f
INIT
chmod +x "$initrd/init"
(cd "$initrd" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz"

# What the guest runs, written where it reads it: quoted here, so that any argument survives.
{
  printf 'results_dir=%s\n' "$results"
  printf 'checkout_dir=%s\n' "$root"
} >"$results/guest.env"
{
  printf 'export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n'
  printf 'export HOME=/tmp/home TMPDIR=/tmp LANG=C.UTF-8 TERM=dumb ODFLASH_RESULTS=%q\n' "$results"
  printf 'mkdir -p /tmp/home\n'
  printf 'cd %q || exit 125\n' "$PWD"
  if [ -x "$script" ]; then
    printf 'exec %q' "$script"
  else
    printf 'exec bash %q' "$script"
  fi
  printf ' %q' "$@"
  printf '\n'
} >"$results/guest-command"
rm -f "$results/guest-status"

accel=${ODFLASH_QEMU_ACCEL:-tcg}
cpu=${ODFLASH_QEMU_CPU:-max,-smap}
log="$results/console.log"
set +e
timeout -k 10 "$bound" qemu-system-x86_64 -machine q35 -accel "$accel" -cpu "$cpu" \
  -m "$memory" -smp "$cpus" -display none -monitor none -nic none -no-reboot \
  -chardev stdio,id=console,signal=off -serial chardev:console \
  -kernel "$kimage" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 panic=-1 quiet" \
  -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$results",mount_tag=results,security_model=none,multidevs=remap \
  "${extra[@]}" </dev/null | sed -u 's/\r$//' | tee "$log"
qemu_status=${PIPESTATUS[0]}
set -e
[ "$qemu_status" -eq 124 ] && { echo "kernel-guest: the guest did not end within ${bound} s" >&2; exit 124; }
if [ ! -s "$results/guest-status" ]; then
  echo "kernel-guest: the guest ended (QEMU status $qemu_status) without the script's status" >&2
  exit 125
fi
exit "$(cat "$results/guest-status")"
