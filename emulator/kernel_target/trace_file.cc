/*
 * Turns the drive's trace into text, one line per entry with tab-separated fields, in the order of
 * the trace. Task-management entries give a name and a task count; commands give their bytes,
 * direction, length, status and sense.
 */
#include "emulator/kernel_target/trace_file.h"

#include <cstdio>

namespace kernel_target {
namespace {

std::string Hex(unsigned value) {
  char text[3];
  // The mask keeps the result at two digits, which with the final zero fill `text`.
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}

}  // namespace

std::string TraceText(const std::vector<emulator::TraceEntry>& trace) {
  std::string out;
  for (const emulator::TraceEntry& e : trace) {
    switch (e.kind) {
      case emulator::TraceKind::AbortTask:
        out += "abort-task\t" + std::to_string(e.tasks) + "\n";
        continue;
      case emulator::TraceKind::LunReset:
        out += "lun-reset\t" + std::to_string(e.tasks) + "\n";
        continue;
      case emulator::TraceKind::OtherTaskManagement:
        out += "task-management\t" + std::to_string(e.tasks) + "\n";
        continue;
      // Leaves only the switch; the other cases go on to the next entry.
      case emulator::TraceKind::Command: break;
    }
    out += "command\t";
    for (int i = 0; i < e.cdb_length; ++i) {
      if (i) out += ' ';
      out += Hex(e.cdb[i]);
    }
    out += std::string("\t") + emulator::DirectionName(e.direction) + "\t" +
           std::to_string(e.data_length) + "\t" + Hex(e.scsi_status) + "\t" + Hex(e.sense_key) +
           "/" + Hex(e.asc) + "/" + Hex(e.ascq);
    // Added only when they apply, so the number of fields varies.
    if (!e.delivered) out += "\tnot-delivered";
    if (e.aborted) out += "\taborted";
    if (e.answered_after_abort) out += "\tanswered-after-abort";
    out += "\n";
  }
  return out;
}

}  // namespace kernel_target
