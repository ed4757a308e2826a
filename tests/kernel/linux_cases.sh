#!/usr/bin/env bash
# In the kernel guest: the packed Linux program against the emulated ZD-8800 served through
# the kernel's target layer (tests/kernel/served_drive.sh), found on /dev/srN by sr and sg.
# One line per case on the console ("ODFLASH-CASE<TAB>linux<TAB>case<TAB>exit<TAB>verdict
# <TAB>ok|FAIL") and in the results table. The failure table's rows also run in process
# (--emulate with the same machine text) and must end alike: exit status, report fields,
# verdict.
#
#   linux_cases.sh [GROUP...]   groups: probe flash chain failures together hangup polling
#                               errors (default: all)
#
# The material (packed programs, their images) comes from tests/kernel/linux_material.sh.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/kernel/case_results.sh"
material=$root/build/kernel-guest/linux
out=$ODFLASH_RESULTS/linux
mkdir -p "$out"
served=$root/tests/kernel/served_drive.sh
fields=$root/tests/kernel/report_fields.py
pty=$root/tests/kernel/pty_run.py
python=/usr/bin/python3
updated_105="revision 1.02 -> 1.05, running updated firmware, flash holds the carried image byte for byte"

case_line() {  # CASE STATUS VERDICT ok|FAIL
  record_case linux "$1" "$2" "$3" "$4"
  printf 'ODFLASH-CASE\tlinux\t%s\t%s\t%s\t%s\n' "$1" "$2" "$(printf '%s' "$3" | tr '\t\n' '  ')" "$4"
}

# serve NAME MACHINE IMAGE: the served drive up; sets sr and sg to its nodes.
serve() {
  local nodes
  rm -f "$out/$1.trace" "$out/$1.verdict"
  nodes=$(CMD_TIME_OUT=${CMD_TIME_OUT:-0} "$served" up "$1" "$2" "$out/$1.trace" "$out/$1.verdict" "$3") ||
    return 1
  sr=${nodes% *}
  sg=${nodes#* }
  echo "linux: $1 served as $sr $sg ($2)"
}
unserve() { "$served" down "$1"; }
served_verdict() { head -n 1 "$out/$1.verdict" 2>/dev/null || echo "no verdict from the served drive"; }

# unattended NAME PROGRAM [ARG...]: one unattended run, bounded; sets status.
unattended() {
  local name=$1 program=$2
  shift 2
  timeout -k 5 400 "$program" --ui=terminal --no-restart --report="$out/$name.report.json" "$@" /au \
    </dev/null >"$out/$name.out" 2>"$out/$name.err"
  status=$?
  return "$status"
}

# probe NAME MACHINE: the drive found by --list, and every command the kernel sent by itself
# known to the drive.
probe() {
  local name=$1 found unknown opcodes
  serve "$name" "$2" "$material/image-1.05.bin" || {
    case_line "$name" 1 "the served drive did not come up" FAIL
    return
  }
  timeout -k 5 120 "$material/odflash-1.05" --list --report="$out/$name.list.json" </dev/null \
    >"$out/$name.out" 2>"$out/$name.err"
  status=$?
  unserve "$name"
  found=$(grep -c "\"device\": \"$sr\"" "$out/$name.list.json" 2>/dev/null)
  unknown=$(awk -F'\t' '$1=="command" && $6=="05/20/00" {print substr($2,1,2)}' "$out/$name.trace" | sort -u | tr '\n' ' ')
  opcodes=$(awk -F'\t' '$1=="command" {print substr($2,1,2)}' "$out/$name.trace" | sort -u | tr '\n' ' ')
  if [ "$status" -eq 0 ] && [ "${found:-0}" -ge 1 ] && [ -z "$unknown" ]; then
    case_line "$name" "$status" "found on $sr; commands seen: $opcodes" ok
  else
    case_line "$name" "$status" "found ${found:-0} on $sr; unknown to the drive: ${unknown:-none}; seen: $opcodes" FAIL
  fi
}

probe_cases() {
  probe probe "E=drive:rev=1.02"
  probe probe-medium "E=drive:rev=1.02,medium"
}

flash_cases() {
  serve unattended "E=drive:rev=1.02,medium" "$material/image-1.05.bin" || return
  unattended unattended "$material/odflash-1.05"
  unserve unattended
  local v
  v=$(served_verdict unattended)
  [ "$status" -eq 0 ] && [ "$v" = "$updated_105" ] && r=ok || r=FAIL
  case_line unattended-1.02-1.05 "$status" "$v" "$r"

  serve terminal "E=drive:rev=1.02" "$material/image-1.05.bin" || return
  "$python" "$pty" --bound 400 --screen "$out/terminal.screen" \
    --expect "[y] Yes [n] No > " --type y --expect "[f] Flash" --type f \
    --expect "[o] OK > " --type o -- \
    "$material/odflash-1.05" --ui=terminal --no-restart --report="$out/terminal.report.json"
  status=$?
  unserve terminal
  v=$(served_verdict terminal)
  [ "$status" -eq 0 ] && [ "$v" = "$updated_105" ] && r=ok || r=FAIL
  case_line terminal-1.02-1.05 "$status" "$v" "$r"
}

chain_cases() {
  local from to image expected v
  for step in "1.05 105B" "105B 106B"; do
    from=${step% *}
    to=${step#* }
    serve "chain-$to" "E=drive:rev=$from" "$material/image-$to.bin" || return
    unattended "chain-$to" "$material/odflash-$to"
    unserve "chain-$to"
    v=$(served_verdict "chain-$to")
    expected="revision $from -> $to, running updated firmware, flash holds the carried image byte for byte"
    [ "$status" -eq 0 ] && [ "$v" = "$expected" ] && r=ok || r=FAIL
    case_line "chain-$from-$to" "$status" "$v" "$r"
  done
}

# The failure table of the whole-run tests: name and the fault in the machine text.
failure_rows=(
  "enter-refused fail=CC.01@1/5/20/00"
  "tenth-write fail=CB.01@10/3/0C/00"
  "checksum fail=CC.04@1"
  "erase-block-17 fail=CB.04@15"
  "program-block-3 fail=CB.02@1"
  "leave fail=CC.01@2/2/04/00"
)

failure_cases() {
  local row name machine inproc_status inproc_v kernel_v differs
  for row in "${failure_rows[@]}"; do
    name=${row%% *}
    machine="E=drive:rev=1.02,${row#* }"
    timeout -k 5 300 "$material/odflash-1.05" --emulate="$machine" --emulate-report="$out/$name.inproc.machine" \
      --ui=terminal --no-restart --report="$out/$name.inproc.json" /au </dev/null \
      >"$out/$name.inproc.out" 2>"$out/$name.inproc.err"
    inproc_status=$?
    inproc_v=$(sed -n 's/^Emulated drive [A-Z]: //p' "$out/$name.inproc.machine" | head -n 1)
    serve "$name" "$machine" "$material/image-1.05.bin" || continue
    unattended "$name" "$material/odflash-1.05"
    unserve "$name"
    kernel_v=$(served_verdict "$name")
    "$python" "$fields" "$out/$name.inproc.json" >"$out/$name.inproc.fields"
    "$python" "$fields" "$out/$name.report.json" >"$out/$name.kernel.fields"
    differs=$(diff "$out/$name.inproc.fields" "$out/$name.kernel.fields" | sed -n 's/^> //p' | tr '\n' ';')
    if [ "$inproc_status" -eq 1 ] && [ "$status" -eq "$inproc_status" ] && [ -z "$differs" ] &&
      [ "$kernel_v" = "$inproc_v" ]; then
      case_line "failure-$name" "$status" "$kernel_v" ok
    else
      case_line "failure-$name" "$status" "in process: status $inproc_status, $inproc_v; through the kernel: $kernel_v; fields differing: ${differs:-none}" FAIL
    fi
  done
}

together_cases() {
  serve together "E=drive:rev=1.02" "$material/image-1.05.bin" || return
  unattended together-a "$material/odflash-1.05" &
  local a=$!
  unattended together-b "$material/odflash-1.05" &
  local b=$!
  wait "$a"
  local sa=$?
  wait "$b"
  local sb=$?
  unserve together
  local v
  v=$(served_verdict together)
  # One updater flashes; the other finds the drive in use and writes nothing.
  if { [ "$sa" -eq 0 ] && [ "$sb" -ne 0 ]; } || { [ "$sa" -ne 0 ] && [ "$sb" -eq 0 ]; }; then
    [ "$v" = "$updated_105" ] && r=ok || r=FAIL
  else
    r=FAIL
  fi
  case_line two-programs-at-once "$sa/$sb" "$v" "$r"
}

hangup_cases() {
  serve hangup "E=drive:rev=1.02,delay=demo" "$material/image-1.05.bin" || return
  "$python" "$pty" --bound 400 --screen "$out/hangup.screen" \
    --expect "[y] Yes [n] No > " --type y --expect "[f] Flash" --type f \
    --expect "Flashing..." --hangup -- \
    "$material/odflash-1.05" --ui=terminal --no-restart --report="$out/hangup.report.json"
  status=$?
  unserve hangup
  local v outcome
  v=$(served_verdict hangup)
  outcome=$("$python" "$fields" "$out/hangup.report.json" | sed -n 's/^outcome=//p')
  [ "$v" = "$updated_105" ] && [ "$outcome" = '"flashed"' ] && r=ok || r=FAIL
  case_line closed-terminal-during-flash "$status" "$v; report outcome $outcome" "$r"
}

polling_cases() {
  serve polling "E=drive:rev=1.02,delay=demo" "$material/image-1.05.bin" || return
  echo 2000 >"/sys/block/${sr#/dev/}/events_poll_msecs"
  unattended polling "$material/odflash-1.05"
  unserve polling
  local v interleaved
  v=$(served_verdict polling)
  # Commands other than the updater's own between entering and leaving download mode.
  interleaved=$(awk -F'\t' '
    $1=="command" && $2 ~ /^CC 01 01/ {inside=1; next}
    $1=="command" && $2 ~ /^CC 01 00/ {inside=0}
    inside && $1=="command" && $2 !~ /^(CB|CC|12) / {n++; ops[substr($2,1,2)]=1}
    END {for (o in ops) s=s o " "; print n+0 " (" s ")"}' "$out/polling.trace")
  [ "$status" -eq 0 ] && [ "$v" = "$updated_105" ] && r=ok || r=FAIL
  case_line media-polling-2s "$status" "$v; kernel commands in download mode: $interleaved" "$r"
}

# error_case NAME MACHINE DISTURB [compare] [FIELD=VALUE...]: the first run meets the fault
# (DISTURB, a function, runs beside it with the program's pid), the second run of the same
# updater must repair it. With "compare" the first run's report must match the same run in
# process; each FIELD=VALUE (as report_fields.py prints it) must be in the first run's report.
error_case() {
  local name=$1 machine=$2 disturb=$3 compare="" started first second v2 reached differs=""
  local expected=() missing="" e
  for e in "${@:4}"; do
    if [ "$e" = compare ]; then compare=compare; else expected+=("$e"); fi
  done
  serve "$name" "$machine" "$material/image-1.05.bin" || return
  started=$SECONDS
  unattended "$name-1" "$material/odflash-1.05" --verbose &
  local pid=$!
  [ -n "$disturb" ] && "$disturb" "$name" "$pid"
  wait "$pid"
  first=$?
  local took=$((SECONDS - started))
  "$python" "$fields" "$out/$name-1.report.json" >"$out/$name.kernel.fields"
  reached=$(sed -n 's/^failure.step_text=//p' "$out/$name.kernel.fields")
  for e in "${expected[@]}"; do
    grep -qxF -- "$e" "$out/$name.kernel.fields" || missing+="$e; "
  done
  # The node may be a new one after the LUN came back.
  unattended "$name-2" "$material/odflash-1.05"
  second=$status
  unserve "$name"
  v2=$(served_verdict "$name")
  if [ "$compare" = compare ]; then
    timeout -k 5 300 "$material/odflash-1.05" --emulate="$machine" --ui=terminal --no-restart \
      --report="$out/$name.inproc.json" /au </dev/null >"$out/$name.inproc.out" 2>"$out/$name.inproc.err"
    "$python" "$fields" "$out/$name.inproc.json" >"$out/$name.inproc.fields"
    differs=$(diff "$out/$name.inproc.fields" "$out/$name.kernel.fields" | sed -n 's/^> //p' | tr '\n' ';')
  fi
  if [ "$first" -ne 124 ] && [ "$first" -ne 137 ] && [ "$second" -eq 0 ] && [ "$v2" = "$updated_105" ] &&
    [ -z "$differs" ] && [ -z "$missing" ]; then
    r=ok
  else
    r=FAIL
  fi
  case_line "$name" "$first/$second" "first run ended after ${took} s at ${reached:-?}; after the second: $v2${differs:+; differs from in process: $differs}${missing:+; not in the report: $missing}" "$r"
}

reset_during_commit() {
  local name=$1 i
  # The erase pass begins some seconds into the flash (demo delays); the reset goes to the
  # drive's node as the kernel's error handler would send it.
  for ((i = 0; i < 120; i++)); do
    grep -qs "commit (erase)" "$out/$name-1.err" && break
    sleep 0.5
  done
  "$python" -c '
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NONBLOCK)
fcntl.ioctl(fd, 0x2284, struct.pack("i", 1))  # SG_SCSI_RESET, SG_SCSI_RESET_DEVICE
os.close(fd)' "$sg" || echo "linux: the reset was refused"
}

lun_away_and_back() {
  local name=$1 nodes
  sleep 6
  "$served" unlink-lun "$name"
  sleep 3
  nodes=$("$served" link-lun "$name") && echo "linux: the LUN came back as $nodes"
}

error_cases() {
  error_case never-completed "E=drive:rev=1.02,hold=CB.01@3" "" compare
  # The target layer's own timer (2 s) runs out before the write's 5 s: the layer answers
  # 2/08/00 for the drive, which still holds the write; the report must not take that for
  # the drive's answer.
  CMD_TIME_OUT=2 error_case target-layer-timer "E=drive:rev=1.02,hold=CB.01@3" "" \
    'failure.command.end="failed"' 'failure.command.delivery="no-answer"' \
    'failure.command.answer="SRB_Status 0x04 (error), host adapter status 0x00, target status 0x02 (CHECK CONDITION), sense 2/08/00 (NOT READY: logical unit communication failure): made by the layer in front of the drive, which had no answer from it"' \
    'failure.leave_delivery="answered"' 'failure.drive_state="download-abandoned"'
  error_case completed-after-abort "E=drive:rev=1.02,late=CB.01@3" "" compare
  error_case reset-during-commit "E=drive:rev=1.02,delay=demo" reset_during_commit
  # Commands sent while the LUN is away never reach the drive: no status of the drive's
  # may be told for them.
  error_case lun-removed-and-back "E=drive:rev=1.02,delay=demo" lun_away_and_back \
    'failure.command.delivery="not-delivered"' \
    'failure.command.answer="SRB_Status 0x02 (aborted), host adapter status 0x09: the request did not reach the drive (the device is gone or stopped answering)"'
}

groups=()
for g in "$@"; do [ -n "$g" ] && groups+=("$g"); done  # a boot without arguments may pass ''
[ ${#groups[@]} -gt 0 ] || groups=(probe flash chain failures together hangup polling errors)
for g in "${groups[@]}"; do
  case $g in
    probe | flash | chain | failures | together | hangup | polling | errors) ;;
    *) echo "linux_cases: unknown group $g" >&2; exit 2 ;;
  esac
done
for g in "${groups[@]}"; do
  case $g in
    probe) probe_cases ;;
    flash) flash_cases ;;
    chain) chain_cases ;;
    failures) failure_cases ;;
    together) together_cases ;;
    hangup) hangup_cases ;;
    polling) polling_cases ;;
    errors) error_cases ;;
  esac
done
[ "$case_failures" -eq 0 ]
