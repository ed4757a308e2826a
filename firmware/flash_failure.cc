// The flash sequence's failure record. The step is published through one atomic word so
// that a front end may read it while the flash thread moves on; the failure record is the
// flash thread's alone until the final FlashStage hands it over.
#include "firmware/flash_failure.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace firmware {
namespace {

// step in bits 56..63, index 40..55, count 24..39, address 0..23 (the drive sees 24 bits).
std::atomic<uint64_t> g_step_word{0};

// Each field is widened to 64 bits before its shift, and the address is masked so that a larger
// one can't spill into the count. Write 10 of 56 at 0x078000, with Write being 3, packs to
// 0x03000A0038078000.
uint64_t Pack(const FlashStepPosition& p) {
  return uint64_t{static_cast<uint8_t>(p.step)} << 56 | uint64_t{p.index} << 40 |
         uint64_t{p.count} << 24 | (p.address & 0xFFFFFFu);
}

// The narrowing casts drop the fields above the wanted one, so only the 24-bit address needs a
// mask. The initial word 0 unpacks to step None with zero numbers.
FlashStepPosition Unpack(uint64_t word) {
  FlashStepPosition p{};
  p.step = static_cast<FlashStep>(word >> 56);
  p.index = static_cast<uint16_t>(word >> 40);
  p.count = static_cast<uint16_t>(word >> 24);
  p.address = static_cast<uint32_t>(word & 0xFFFFFFu);
  return p;
}

// Filled in stages by NoteFlashStepFailed, NoteFailureLeave and NoteFlashEnded; LastFlashFailure
// hands it out only once g_have_failure is set.
FlashFailure g_failure;
bool g_failure_pending = false;  // a step failed and the sequence has not ended yet
bool g_have_failure = false;

// Judges by the step alone, so a failed erase pass counts as an interrupted commit even at its
// first block. NoteFlashStepFailed refines the Enter case afterwards. A new FlashStep needs a case
// here and in FlashStepText.
DriveAfterFailure StateAfter(FlashStep step) {
  switch (step) {
    case FlashStep::None:
    case FlashStep::Enter: return DriveAfterFailure::OldFirmwareActive;
    case FlashStep::IdentityAfterEnter:
    case FlashStep::Write:
    case FlashStep::Checksum: return DriveAfterFailure::DownloadAbandoned;
    case FlashStep::ErasePass:
    case FlashStep::ProgramPass: return DriveAfterFailure::CommitInterrupted;
    case FlashStep::Leave: return DriveAfterFailure::LeaveUnconfirmed;
  }
  // Reached only by a value outside the enumerators.
  return DriveAfterFailure::OldFirmwareActive;
}

}  // namespace

FlashStepPosition CurrentFlashStep() { return Unpack(g_step_word.load()); }

// A null `out` just asks whether there is a failure; when the result is false, `out` is left
// untouched.
bool LastFlashFailure(FlashFailure* out) {
  if (!g_have_failure) return false;
  if (out) *out = g_failure;
  return true;
}

void NoteFlashStep(FlashStep step, uint16_t index, uint16_t count, uint32_t address) {
  if (step == FlashStep::Enter) {
    // A new flash: what an earlier one left is no longer the story.
    g_have_failure = false;
    g_failure_pending = false;
    drive::ClearLastFailedCommand();
  }
  // One store replaces all four fields together, so a reader can't pair one write's number with
  // another's address.
  g_step_word.store(Pack(FlashStepPosition{step, index, count, address}));
}

void NoteFlashStepFailed(const char* revision) {
  // Zeroing first drops the leave fields, revision and command of any earlier failure, so whatever
  // is not set below reads as absent.
  g_failure = FlashFailure{};
  g_failure.position = CurrentFlashStep();
  g_failure.drive_state = StateAfter(g_failure.position.step);
  if (revision) {
    // The revision comes straight from the INQUIRY reply as four characters without a terminator,
    // so exactly four bytes are copied and the terminator is added here. command_failed stays
    // false on this path.
    std::memcpy(g_failure.revision, revision, 4);
    g_failure.revision[4] = '\0';
  } else {
    g_failure.command_failed = drive::LastFailedCommand(&g_failure.command);
  }
  // Refused or never delivered, the enter command left the drive as it was; unanswered, it
  // may still have been carried out.
  if (g_failure.position.step == FlashStep::Enter && g_failure.command_failed &&
      drive::DeliveryOf(g_failure.command) == drive::Delivery::NoAnswer) {
    // Replaces the OldFirmwareActive that StateAfter gave for Enter. This also lets
    // FlashFailureLines report a failed leave command, which it leaves out for OldFirmwareActive.
    g_failure.drive_state = DriveAfterFailure::EnterUnconfirmed;
  }
  g_failure_pending = true;
}

// Adds to the record NoteFlashStepFailed began, so it must come after that call, which would zero
// these fields. No other command may be sent between the leave command and this call, since
// LastCommand would then describe the wrong one.
void NoteFailureLeave(bool completed) {
  g_failure.leave_attempted = true;
  g_failure.leave_completed = completed;
  // Without a record (there always is one) the leave counts as sent, as it was asked for.
  g_failure.leave_sent = true;
  if (drive::LastCommand(&g_failure.leave_command)) {
    g_failure.leave_sent = g_failure.leave_command.end != drive::CommandEnd::NotSent;
  }
}

void NoteFlashEnded(int32_t stage) {
  // After a successful sequence nothing is pending, so stage 6 leaves no failure to report.
  if (!g_failure_pending) return;
  g_failure.stage = stage;
  g_failure_pending = false;
  g_have_failure = true;
}

std::string FlashStepText(const FlashStepPosition& p) {
  char text[96];
  switch (p.step) {
    case FlashStep::None: return "before the flash";
    case FlashStep::Enter: return "enter download mode";
    case FlashStep::IdentityAfterEnter: return "identity after entering download mode";
    case FlashStep::Write:
      // Both numbers are at most 65535 and the address has six hex digits, so the text fits the
      // buffer with room to spare.
      std::snprintf(text, sizeof text, "write %u of %u at drive address 0x%06X",
                    static_cast<unsigned>(p.index), static_cast<unsigned>(p.count),
                    static_cast<unsigned>(p.address));
      return text;
    case FlashStep::Checksum: return "checksum";
    case FlashStep::ErasePass:
    case FlashStep::ProgramPass:
      // Commit passes start at block 3, so index - 2 is the position in the pass: block 3 is 1,
      // and block 31, the last of the erase pass, is 29 of 29.
      std::snprintf(text, sizeof text, "%s pass, block %u (%u of %u)",
                    p.step == FlashStep::ErasePass ? "erase" : "program",
                    static_cast<unsigned>(p.index), static_cast<unsigned>(p.index - 2),
                    static_cast<unsigned>(p.count));
      return text;
    case FlashStep::Leave: return "leave download mode";
  }
  return "";
}

const char* DriveStateName(DriveAfterFailure state) {
  switch (state) {
    case DriveAfterFailure::OldFirmwareActive: return "old-firmware-active";
    case DriveAfterFailure::EnterUnconfirmed: return "enter-unconfirmed";
    case DriveAfterFailure::DownloadAbandoned: return "download-abandoned";
    case DriveAfterFailure::CommitInterrupted: return "commit-interrupted";
    case DriveAfterFailure::LeaveUnconfirmed: return "leave-unconfirmed";
  }
  return "";
}

std::string DriveStateText(DriveAfterFailure state) {
  switch (state) {
    case DriveAfterFailure::OldFirmwareActive:
      return "The drive did not enter download mode: its old firmware is still active and "
             "nothing was written. The update may be run again.";
    case DriveAfterFailure::EnterUnconfirmed:
      return "The drive did not answer the command that enters download mode, so whether it "
             "entered download mode is not known; nothing was written. The update may be run "
             "again; if the drive does not answer, switch it off and on first.";
    case DriveAfterFailure::DownloadAbandoned:
      return "The download was abandoned before anything was committed: the old firmware "
             "restarts. The update may be run again.";
    case DriveAfterFailure::CommitInterrupted:
      return "The commit was interrupted: the drive's flash is partly rewritten and the "
             "drive may now run its recovery firmware. Run the update again before using "
             "the drive.";
    case DriveAfterFailure::LeaveUnconfirmed:
      return "The whole image was committed, but the drive did not confirm leaving download "
             "mode: switch it off and on before using it.";
  }
  return "";
}

// Gives two to five lines: the step and the drive's state are always there, with the command, its
// answer and the leave command's outcome between them when they apply.
std::vector<std::string> FlashFailureLines(const FlashFailure& f) {
  std::vector<std::string> lines;
  lines.push_back("Failed step: " + FlashStepText(f.position));
  if (f.command_failed) {
    lines.push_back(std::string("Command: ") +
                    drive::CommandName(f.command.cdb, f.command.cdb_length) + ", CDB " +
                    drive::CdbText(f.command));
    lines.push_back("Answer: " + drive::AnswerText(f.command));
  } else if (f.revision[0] != '\0') {
    lines.push_back(std::string("Answer: in download mode the drive reports revision \"") +
                    f.revision + "\", which this image does not fit");
  }
  // After a refused enter command the drive is not in download mode, whatever the leave
  // command that follows it answers.
  if (f.leave_attempted && !f.leave_completed &&
      f.drive_state != DriveAfterFailure::OldFirmwareActive) {
    // A command that was sent and failed is worded differently from one that never went out, where
    // AnswerText supplies the reason. After a failed program pass no leave is attempted, so
    // neither text appears.
    lines.push_back(f.leave_sent
                        ? "The command that leaves download mode failed as well: the drive "
                          "may still be in download mode until it is switched off and on."
                        : "The command that leaves download mode was " +
                              drive::AnswerText(f.leave_command) +
                              "; the drive may still be in download mode until it "
                              "is switched off and on.");
  }
  lines.push_back("Drive: " + DriveStateText(f.drive_state));
  return lines;
}

}  // namespace firmware
