// The flash sequence. Everything here runs on the flash thread, except that the UI thread
// resets FlashStage (through UpdateProgress) before that thread is created and reads it
// once per timer tick while it runs.
#include "firmware/flash_sequence.h"

#include "drive/commands.h"
#include "drive/identity.h"
#include "firmware/container.h"
#include "firmware/flash_failure.h"
#include "platform/flash_safety.h"
#include "platform/kernel.h"

namespace firmware {

std::atomic<int32_t> FlashStage{0};
const uint8_t* FlashSource = nullptr;

namespace {

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kMaxBlocksPerWrite = 8;
constexpr uint32_t kMaxBytesPerWrite = kBlockSize * kMaxBlocksPerWrite;

constexpr uint8_t kModeLeave = 0;
constexpr uint8_t kModeEnter = 1;

constexpr uint8_t kFirstCommitSubCode = 4;
constexpr uint8_t kSecondCommitSubCode = 2;
// Both passes start at the 64 KiB unit that holds the image's first byte (0x30000).
constexpr int kFirstCommitBit = 3;

// Offset of the product revision level in the INQUIRY reply.
constexpr int kRevisionOffset = 32;

// The store also publishes what the thread did to the command layer's shared blocks: the
// UI thread sends the next drive command only after it has seen a final stage.
void SetStage(int32_t stage) {
  // The failure record is complete before the final stage hands it to the UI thread.
  if (stage < 0 || stage == 6) NoteFlashEnded(stage);
  FlashStage.store(stage);
}

// The failure bookkeeping of a step: its command's record, kept before anything else is
// sent. Returns false, the step's result.
bool StepFailed(const char* revision = nullptr) {
  NoteFlashStepFailed(revision);
  return false;
}

}  // namespace

bool SwitchDownloadMode(bool enter) {
  if (enter) {
    NoteFlashStep(FlashStep::Enter);
    if (!drive::SetDownloadMode(kModeEnter)) return StepFailed();
    NoteFlashStep(FlashStep::IdentityAfterEnter);
    if (!drive::InquireCurrentDrive()) return StepFailed();
    // The drive answers INQUIRY from its download-mode firmware; only the revision must
    // fit, so no product pattern takes part.
    const char* revision = reinterpret_cast<const char*>(drive::InquiryData + kRevisionOffset);
    if (drive::MatchesRevisionPattern(revision, nullptr) != 0) return true;
    return StepFailed(revision);
  }
  NoteFlashStep(FlashStep::Leave);
  if (!drive::SetDownloadMode(kModeLeave)) return StepFailed();
  // The drive restarts into its new firmware after leaving; give it time before anyone
  // asks it for its revision.
  platform::SleepMs(kLeavePauseMs);
  return true;
}

void AbandonDownloadMode() {
  // Best effort on a failure path: the result would change nothing, and there is no pause
  // because nothing asks the drive anything afterwards until the user acts.
  // Its outcome is kept only for the failure report.
  NoteFailureLeave(drive::SetDownloadMode(kModeLeave) != 0);
}

bool WriteImage(uint32_t drive_address, const uint8_t* data, uint32_t length) {
  const uint32_t writes = (length + kMaxBytesPerWrite - 1) / kMaxBytesPerWrite;
  uint32_t number = 0;
  while (length != 0) {
    const uint32_t count = length >= kMaxBytesPerWrite ? kMaxBlocksPerWrite : length / kBlockSize;
    // A tail shorter than one block cannot be sent; the image is a whole number of blocks,
    // so this only guards against a caller that breaks that rule looping for ever.
    if (count == 0) return false;
    NoteFlashStep(FlashStep::Write, static_cast<uint16_t>(++number), static_cast<uint16_t>(writes),
                  drive_address);
    // The piece goes straight from the caller's buffer into the request block.
    if (!drive::WriteFirmwareChunk(drive_address, count, data)) return StepFailed();
    const uint32_t step = count * kBlockSize;
    drive_address += step;
    data += step;
    length -= step;
  }
  return true;
}

bool VerifyImageChecksum(uint16_t checksum) {
  NoteFlashStep(FlashStep::Checksum);
  return drive::SendImageChecksum(checksum) != 0 || StepFailed();
}

bool CommitPass(uint8_t sub_code) {
  const int last_bit = sub_code == kFirstCommitSubCode ? 31 : 30;
  const FlashStep step =
      sub_code == kFirstCommitSubCode ? FlashStep::ErasePass : FlashStep::ProgramPass;
  for (int bit = kFirstCommitBit; bit <= last_bit; ++bit) {
    NoteFlashStep(step, static_cast<uint16_t>(bit),
                  static_cast<uint16_t>(last_bit - kFirstCommitBit + 1));
    const uint64_t mask = uint64_t{1} << bit;
    const uint32_t mask_high = static_cast<uint32_t>(mask >> 32);
    const uint32_t mask_low = static_cast<uint32_t>(mask);
    if (!drive::CommitFlashBlocks(sub_code, mask_high, mask_low)) return StepFailed();
  }
  return true;
}

namespace {

// The six steps; returns the final stage, which the caller publishes. Each stage is stored
// only once the step before it has succeeded, and a failure code is returned only after
// the leave command has returned, so the dialog keeps showing the failed step while that
// command runs.
int32_t RunSequence() {
  SetStage(0);
  if (!SwitchDownloadMode(true)) {
    AbandonDownloadMode();
    return -1;
  }

  SetStage(1);
  if (!WriteImage(kFirstImageAddress, FlashSource, common::kImageLength)) {
    AbandonDownloadMode();
    return -2;
  }

  SetStage(2);
  // The drive receives the two trailer bytes in their stored order.
  const uint16_t checksum =
      static_cast<uint16_t>(common::Image.ImageChecksum[0] << 8 | common::Image.ImageChecksum[1]);
  if (!VerifyImageChecksum(checksum)) {
    AbandonDownloadMode();
    return -3;
  }

  SetStage(3);
  if (!CommitPass(kFirstCommitSubCode)) {
    AbandonDownloadMode();
    return -4;
  }

  SetStage(4);
  if (!CommitPass(kSecondCommitSubCode)) {
    // Once the second pass has begun the flash is partly rewritten; the drive is left in
    // download mode so that it does not try to start from half a firmware.
    return -5;
  }

  SetStage(5);
  if (!SwitchDownloadMode(false)) return -6;
  return 6;
}

}  // namespace

void FlashThread(void* /*param*/) {
  // The machine is held awake from before the first drive command until the last one has
  // returned. The hold ends before the final stage is stored: the dialog acts on that
  // stage (the restart offer among others), and must find the machine released.
  platform::BeginFlashHold();
  const int32_t final_stage = RunSequence();
  platform::EndFlashHold();
  SetStage(final_stage);
}

}  // namespace firmware
