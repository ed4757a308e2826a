// The flash sequence: enter download mode, write the image, checksum, two commit passes,
// leave download mode. It reports only through FlashStage.
#pragma once

#include <atomic>
#include <cstdint>

namespace firmware {

// 0..5 running stages, 6 success, -1..-6 failures (final). One writer at a time: the UI
// thread's reset before the flash thread exists, then the flash thread alone.
extern std::atomic<int32_t> FlashStage;
// The bytes the flash thread writes; StartWorkerThread points it at ImageBuffer.
extern const uint8_t* FlashSource;

constexpr uint32_t kFirstImageAddress = 0x30000;
constexpr uint32_t kLeavePauseMs = 1000;

// The flash thread's procedure: runs the sequence once and ends. The parameter is ignored.
void FlashThread(void* param);
// The steps, each on the flash thread. Enter: mode command, INQUIRY, revision test; leave:
// mode command, then the pause that lets the drive restart.
bool SwitchDownloadMode(bool enter);
// The leave command on a failure path; its result is ignored and there is no pause.
void AbandonDownloadMode();
// Pieces of at most 8 blocks of 4096 bytes, straight from `data`. A length that is not a
// whole number of blocks fails once the whole blocks are sent.
bool WriteImage(uint32_t drive_address, const uint8_t* data, uint32_t length);
bool VerifyImageChecksum(uint16_t checksum);
// One commit command per 64 KiB block from block 3: up to 31 for sub-code 4, up to 30 for
// sub-code 2. Stops at the first failing command.
bool CommitPass(uint8_t sub_code);

}  // namespace firmware
