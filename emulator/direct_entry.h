// An ASPI-style send entry backed by one emulated drive, for the command tests: by default
// host adapter 0, target 0 is the drive. It completes each SC_EXEC_SCSI_CMD request either
// inside the send call (the entry returns the final status, no notification, as a back
// end that finishes at once may) or later from a completion thread of its own (the entry
// returns SS_PENDING; the thread writes the results and then sets the event or calls the
// post routine, one request at a time, in order).
//
// A layout may place the drive elsewhere, report more adapters (their other targets are
// refused at once with SS_NO_DEVICE) and name one target that hangs: its requests are
// accepted (SS_PENDING) and never completed, as by a device that has stopped answering.
//
// It answers SC_EXEC_SCSI_CMD and SC_ABORT_SRB; every other command code is refused with
// SS_INVALID_SRB. An abort withdraws a request that hangs or still waits in the queue
// (SS_COMP; its block is never written again and its event never set); a request that the
// drive is carrying out cannot be withdrawn (SS_INVALID_SRB), nor can one that has ended.
// Results follow the simulator's rules: GOOD gives SS_COMP; any other status SS_ERR with
// target status CHECK CONDITION and the sense bytes; a drive that has disappeared
// SS_ABORTED with HASTAT_TIMEOUT and target status BUSY.
#pragma once

#include <cstdint>

#include "emulator/emulated_drive.h"

namespace emulator {

enum class Completion { Inline, Later };

struct DirectEntryLayout {
  uint8_t adapters = 1;  // 1 to 255
  uint8_t drive_adapter = 0;
  uint8_t drive_target = 0;
  int hung_adapter = -1;  // -1: no target hangs
  int hung_target = -1;
};

// Installs the entry as transport::SendASPI32Command (with a support-information entry
// reporting the layout's adapters, and transport::AdapterCount set to them). `drive` must
// outlive the installation. Replaces an earlier installation after draining it.
void InstallDirectEntry(EmulatedDrive* drive, Completion completion,
                        const DirectEntryLayout& layout = DirectEntryLayout());

// Waits (at most `timeout_ms`) until every request accepted so far has been completed and
// notified; true when none is left.
bool DrainDirectEntry(uint32_t timeout_ms);

// Drains (at most `timeout_ms`, releasing the drive's stalls first), stops the completion
// thread and removes the entries. True when nothing was left running.
bool UninstallDirectEntry(uint32_t timeout_ms = 10000);

// The entry itself, for tests that wrap it (to record what was sent, for instance).
uint32_t DirectSendASPI32Command(void* request_block);
uint32_t DirectGetASPI32SupportInfo();

// Requests accepted by the entry so far (every code, refused ones included).
uint32_t DirectEntryRequests();
// Requests of the hanging target accepted so far, and those of them still held.
uint32_t DirectEntryHungRequests();
uint32_t DirectEntryHeldRequests();
// Aborts asked for so far, and those that withdrew a request.
uint32_t DirectEntryAborts();
uint32_t DirectEntryWithdrawn();

}  // namespace emulator
