// The served drive's record for the host, which reads it after the guest has ended: the
// trace (one line per command or task-management notice) and the verdict.
#pragma once

#include <string>
#include <vector>

#include "emulator/emulated_drive.h"

namespace kernel_target {

// One line per entry: "command<TAB>CDB<TAB>direction<TAB>length<TAB>status<TAB>K/ASC/ASCQ"
// with "<TAB>aborted" or "<TAB>answered-after-abort" when so, or
// "abort-task|lun-reset|task-management<TAB>N" naming how many commands it covered.
std::string TraceText(const std::vector<emulator::TraceEntry>& trace);

}  // namespace kernel_target
