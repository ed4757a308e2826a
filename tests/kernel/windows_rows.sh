# Sourced on the host (scripts/test.d/45-kernel.sh, which runs each row in process first)
# and in the guest (windows_cases.sh, which runs it through the kernel): the Windows
# program's unattended cases. Through the kernel the served drive's verdict must equal the
# in-process run's and hold the row's text.
#   case name            | machine text                            | the verdict holds
windows_rows=(
  "au-flash             | E=drive:rev=1.02,medium                 | running updated firmware, flash holds the carried image"
  "au-enter-refused     | E=drive:rev=1.02,fail=CC.01@1/5/20/00   | running its original firmware"
  "au-checksum-refused  | E=drive:rev=1.02,fail=CC.04@1           | revision 1.02 -> 1.02"
)
# windows_row ROW: sets row_name, row_machine, row_expected.
windows_row() {
  IFS='|' read -r row_name row_machine row_expected <<<"$1"
  row_name=$(echo $row_name)
  row_machine=$(echo $row_machine)
  row_expected=$(echo $row_expected)
}
