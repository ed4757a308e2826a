# Sourced by the guest scripts: one line per case on the console and in the results table
# ($ODFLASH_RESULTS/results.tsv: program, case, exit status, verdict, result).
: "${ODFLASH_RESULTS:?runs in the kernel guest, which sets ODFLASH_RESULTS}"
case_failures=0

# record_case PROGRAM CASE STATUS VERDICT RESULT: RESULT is ok or FAIL; the verdict is one
# line (tabs and line ends become blanks).
record_case() {
  local verdict=${4//$'\t'/ }
  verdict=${verdict//$'\n'/ }
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$verdict" "$5" >>"$ODFLASH_RESULTS/results.tsv"
  if [ "$5" = ok ]; then
    echo "ok  : $1 $2 (status $3): $verdict"
  else
    echo "FAIL: $1 $2 (status $3): $verdict"
    case_failures=$((case_failures + 1))
  fi
}

# The node of the first SCSI CD-ROM whose INQUIRY vendor is VENDOR (default ZANTHOR), e.g.
# /dev/sr0; empty when none appears within SECONDS (default 20).
find_cdrom_node() {
  local vendor=${1:-ZANTHOR} seconds=${2:-20} i dev
  for ((i = 0; i < seconds * 10; i++)); do
    for dev in /sys/class/scsi_device/*/device; do
      [ "$(cat "$dev/type" 2>/dev/null)" = 5 ] || continue
      [ "$(cat "$dev/vendor" 2>/dev/null | tr -d ' ')" = "$vendor" ] || continue
      local block
      block=$(ls "$dev/block" 2>/dev/null | head -n 1)
      [ -n "$block" ] && [ -b "/dev/$block" ] && { echo "/dev/$block"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
