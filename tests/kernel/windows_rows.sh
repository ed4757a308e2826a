# Sourced on the host (scripts/test.d/45-kernel.sh, which runs each row in process first)
# and in the guest (windows_cases.sh, which runs it through the kernel): the Windows
# program's unattended cases. Through the kernel the served drive's verdict must equal the
# in-process run's and hold the row's text, and the drive's trace must show the row's last
# command (the first bytes of its CDB) as received: a run that never reached the drive
# leaves it untouched too.
#   case name            | machine text                            | the verdict holds                                        | last command
windows_rows=(
  "au-flash             | E=drive:rev=1.02,medium                 | running updated firmware, flash holds the carried image | CC 01 00"
  "au-enter-refused     | E=drive:rev=1.02,fail=CC.01@1/5/20/00   | running its original firmware                           | CC 01 01"
  "au-checksum-refused  | E=drive:rev=1.02,fail=CC.04@1           | revision 1.02 -> 1.02                                   | CC 04"
)
# windows_row ROW: sets row_name, row_machine, row_expected, row_command.
windows_row() {
  IFS='|' read -r row_name row_machine row_expected row_command <<<"$1"
  row_name=$(echo $row_name)
  row_machine=$(echo $row_machine)
  row_expected=$(echo $row_expected)
  row_command=$(echo $row_command)
}
