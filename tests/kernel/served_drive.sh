#!/usr/bin/env bash
# In the kernel guest: one emulated ZD-8800 served as a SCSI CD-ROM through the kernel's
# target layer (a userspace backstore behind the loopback fabric), so that sr and sg bind
# it as /dev/srN and /dev/sgN.
#
#   served_drive.sh up NAME MACHINE-TEXT TRACE VERDICT [IMAGE]
#       set the backstore up, start odflash-target on it, link it into a LUN, wait for the
#       nodes; prints "SR-NODE SG-NODE". IMAGE: the image the updater carries, for the
#       verdict's "flash holds the carried image".
#   served_drive.sh down NAME       unlink the LUN, stop the server (which writes TRACE and
#                                   VERDICT), remove the backstore
#   served_drive.sh unlink-lun NAME the LUN goes (its nodes vanish), the server goes on
#   served_drive.sh link-lun NAME   the LUN comes back; prints the new nodes
#
# CMD_TIME_OUT (seconds, default 0: off) is the target layer's own command timer: a held
# command would otherwise fail after 30 s with the layer's 2/08/00 whatever its caller's
# time-out. Every wait is bounded. Root only: the guest has no udev, so the nodes are
# made readable and writable by the cdrom group here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=${ODFLASH_TARGET:-$root/build/kernel-guest/linux/odflash-target}
cfg=/sys/kernel/config/target
state=/run/odflash-served

die() {
  echo "served_drive: $*" >&2
  exit 1
}

# A loopback WWN of its own per name, so that several served drives may coexist.
wwn_of() { printf 'naa.5001405%09x' "$(printf '%s' "$1" | cksum | cut -d' ' -f1)"; }

# The SCSI host number the loopback target of WWN made ("address" reads H:0:T).
host_of() {
  local wwn=$1 i address
  for ((i = 0; i < 100; i++)); do
    address=$(cat "$cfg/loopback/$wwn/tpgt_1/address" 2>/dev/null || true)
    [ -n "$address" ] && { echo "${address%%:*}"; return 0; }
    sleep 0.1
  done
  return 1
}

usable() {
  chgrp cdrom "$@" 2>/dev/null || true
  chmod 0660 "$@"
}

up() {
  local name=$1 machine=$2 trace=$3 verdict=$4 image=${5:-}
  local dev=$cfg/core/user_0/$name wwn
  wwn=$(wwn_of "$name")
  mkdir -p "$state"
  [ -e "$dev" ] && die "a backstore $name exists already"
  mkdir -p "$dev"
  echo "dev_config=odflash/$name,dev_size=$((2048 * 2048)),hw_block_size=2048" >"$dev/control"
  # Without the notices no abort or reset reaches the server.
  echo 1 >"$dev/attrib/tmr_notification"
  echo "${CMD_TIME_OUT:-0}" >"$dev/attrib/cmd_time_out"
  echo 1 >"$dev/enable"
  rm -f "$state/$name.ready"
  local args=(--backstore "$name" --machine "$machine" --trace "$trace" --verdict "$verdict"
    --ready "$state/$name.ready")
  [ -n "$image" ] && args+=(--image "$image")
  "$target" "${args[@]}" >"$state/$name.log" 2>&1 &
  echo $! >"$state/$name.pid"
  local i
  for ((i = 0; i < 100; i++)); do
    [ -s "$state/$name.ready" ] && break
    kill -0 "$(cat "$state/$name.pid")" 2>/dev/null || die "odflash-target ended: $(cat "$state/$name.log")"
    sleep 0.1
  done
  [ -s "$state/$name.ready" ] || die "odflash-target did not start serving within 10 s"
  mkdir -p "$cfg/loopback/$wwn/tpgt_1/lun/lun_0"
  echo "$wwn" >"$cfg/loopback/$wwn/tpgt_1/nexus"
  link_lun "$name"
}

link_lun() {
  local name=$1 wwn nodes
  wwn=$(wwn_of "$name")
  mkdir -p "$cfg/loopback/$wwn/tpgt_1/lun/lun_0"
  ln -s "$cfg/core/user_0/$name" "$cfg/loopback/$wwn/tpgt_1/lun/lun_0/odflash_$name"
  nodes=$(wait_nodes "$wwn" 60) || die "no /dev/srN and /dev/sgN for $name within 60 s"
  # shellcheck disable=SC2086
  usable $nodes
  echo "$nodes"
}

# The sr and sg nodes of the device on the loopback host of WWN, waiting at most SECONDS.
wait_nodes() {
  local wwn=$1 seconds=$2 host i dev sr sg
  host=$(host_of "$wwn") || return 1
  for ((i = 0; i < seconds * 10; i++)); do
    for dev in /sys/bus/scsi/devices/"$host":*:*:*; do
      [ -d "$dev" ] || continue
      sr=$(ls "$dev/block" 2>/dev/null | head -n 1)
      sg=$(ls "$dev/scsi_generic" 2>/dev/null | head -n 1)
      if [ -n "$sr" ] && [ -n "$sg" ] && [ -b "/dev/$sr" ] && [ -c "/dev/$sg" ]; then
        echo "/dev/$sr /dev/$sg"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

unlink_lun() {
  local name=$1 wwn
  wwn=$(wwn_of "$name")
  rm -f "$cfg/loopback/$wwn/tpgt_1/lun/lun_0/odflash_$name"
}

down() {
  local name=$1 wwn pid i
  wwn=$(wwn_of "$name")
  unlink_lun "$name"
  rmdir "$cfg/loopback/$wwn/tpgt_1/lun/lun_0" 2>/dev/null || true
  echo NULL >"$cfg/loopback/$wwn/tpgt_1/nexus" 2>/dev/null || true
  rmdir "$cfg/loopback/$wwn/tpgt_1" 2>/dev/null || true
  rmdir "$cfg/loopback/$wwn" 2>/dev/null || true
  pid=$(cat "$state/$name.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 200; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rmdir "$cfg/core/user_0/$name" 2>/dev/null || true
  rm -f "$state/$name.pid" "$state/$name.ready"
}

[ $# -ge 2 ] || die "usage: served_drive.sh up|down|unlink-lun|link-lun NAME ..."
command=$1
shift
case $command in
  up) [ $# -ge 4 ] || die "usage: served_drive.sh up NAME MACHINE-TEXT TRACE VERDICT [IMAGE]"; up "$@" ;;
  down) down "$1" ;;
  unlink-lun) unlink_lun "$1" ;;
  link-lun) link_lun "$1" ;;
  *) die "unknown command $command" ;;
esac
