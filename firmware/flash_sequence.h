// The flash sequence: enter download mode, write the image, checksum, two commit passes,
// leave download mode. It reports only through FlashStage.
#pragma once

#include <atomic>
#include <cstdint>

namespace firmware {

// 0..5 running stages, 6 success, -1..-6 failures (final).
extern std::atomic<int32_t> FlashStage;
// The bytes the flash thread writes; StartWorkerThread points it at ImageBuffer.
extern const uint8_t* FlashSource;

constexpr uint32_t kFirstImageAddress = 0x30000;
constexpr uint32_t kLeavePauseMs = 1000;

void FlashThread(void* param);
bool SwitchDownloadMode(bool enter);
void AbandonDownloadMode();
bool WriteImage(uint32_t drive_address, const uint8_t* data, uint32_t length);
bool VerifyImageChecksum(uint16_t checksum);
bool CommitPass(uint8_t sub_code);

}  // namespace firmware
