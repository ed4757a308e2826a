// Where a flash stopped and what that means for the drive, for the person who has to
// decide what to do next. The sequence notes its step before each command and, when a step
// fails, keeps the failed command before the leave command of the failure path can send
// another; nothing in the sequence reads any of it back.
//
// The step is an atomic value that any thread may read while the flash runs (a front end
// showing which step a slow command belongs to). The failure is written by the flash
// thread before it stores the final FlashStage and is read after that store has been seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/command_record.h"

namespace firmware {

enum class FlashStep : uint8_t {
  None,
  Enter,               // the command that enters download mode
  IdentityAfterEnter,  // the INQUIRY after it, and the revision test of its answer
  Write,               // write `index` of `count`, at `address`
  Checksum,
  ErasePass,    // the commit command with sub-code 4 for block `index`
  ProgramPass,  // the commit command with sub-code 2 for block `index`
  Leave,        // the command that leaves download mode at the end
};

struct FlashStepPosition {
  FlashStep step;
  uint16_t index;    // write number from 1, or the block of a commit command
  uint16_t count;    // how many writes, or commit commands of the pass
  uint32_t address;  // a write's drive address
};

// What a failure leaves the drive in, as far as the commands it accepted tell.
enum class DriveAfterFailure : uint8_t {
  OldFirmwareActive,  // the drive did not enter download mode
  EnterUnconfirmed,   // the drive did not answer the enter command: it may have entered
  DownloadAbandoned,  // nothing was committed; leaving download mode restarts the old firmware
  CommitInterrupted,  // the flash is partly rewritten; the drive may run its recovery firmware
  LeaveUnconfirmed,   // the image is committed, but leaving download mode failed
};

struct FlashFailure {
  int32_t stage;  // the final FlashStage
  FlashStepPosition position;
  bool command_failed;  // false when the drive answered but its revision did not fit
  drive::CommandRecord command;
  char revision[5];      // the revision reported after the enter command, when it did not fit
  bool leave_attempted;  // the failure path asked for the leave command
  bool leave_sent;       // ... and it was handed on (not refused or held back unsent)
  bool leave_completed;  // ... and the drive completed it
  drive::CommandRecord leave_command;  // its record, when it was attempted
  DriveAfterFailure drive_state;
};

// The step the flash thread is in now ({None} before the first flash). Any thread.
FlashStepPosition CurrentFlashStep();
// False when no flash has failed in this run.
bool LastFlashFailure(FlashFailure* out);

// "write 10 of 56 at drive address 0x078000", "erase pass, block 17 (15 of 29)", ...
std::string FlashStepText(const FlashStepPosition& position);
// What the state means for the drive and what the user may do next.
std::string DriveStateText(DriveAfterFailure state);
const char* DriveStateName(DriveAfterFailure state);  // "old-firmware-active", ...
// The lines a person reads after a failure: the step, the command with its bytes, the
// answer, what became of the drive.
std::vector<std::string> FlashFailureLines(const FlashFailure& failure);

// For the flash sequence alone (flash thread).
void NoteFlashStep(FlashStep step, uint16_t index = 0, uint16_t count = 0, uint32_t address = 0);
// Keeps the failure of the current step: the last failed command, unless `revision` is
// given (the drive answered, but its revision did not fit).
void NoteFlashStepFailed(const char* revision = nullptr);
// The leave command of the failure path has returned; the command layer's last record is
// its own.
void NoteFailureLeave(bool completed);
// The final stage; completes the failure record of a failed sequence.
void NoteFlashEnded(int32_t stage);

}  // namespace firmware
