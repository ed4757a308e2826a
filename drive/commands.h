// The SCSI commands the system sends to a drive. Each runs synchronously through the
// installed send entry and returns 1 when the request ended with SS_COMP, else 0.
#pragma once

#include <cstdint>

#include "transport/aspi.h"

namespace drive {

// The drive the commands address (all but InquireDrive).
extern uint8_t CurrentAdapter;
extern uint8_t CurrentTarget;

// The reply of the latest INQUIRY: 8–15 vendor, 16–31 product, 32–35 revision.
extern uint8_t InquiryData[48];
// The reply of the latest GET EVENT STATUS NOTIFICATION: byte 2 class, byte 5 status.
extern uint8_t EventStatusData[8];

constexpr uint32_t kShortCommandTimeoutMs = 5000;
constexpr uint32_t kEjectTimeoutMs = 30000;
constexpr uint32_t kCommitTimeoutMs = 1200000;

// The shared sequence: event, fill-in, send, bounded wait, close.
int SendDriveCommand(transport::SRB_ExecSCSICmd* block, uint32_t timeout_ms);

int InquireDrive(uint8_t adapter, uint8_t target);
int InquireCurrentDrive();
int WriteFirmwareChunk(uint32_t drive_address, uint32_t count, const uint8_t* data);
int CommitFlashBlocks(uint8_t sub_code, uint32_t mask_high, uint32_t mask_low);
int SetDownloadMode(uint8_t mode);
int SendImageChecksum(uint16_t checksum);
int EjectMedium();
int GetEventStatus();
int IsMediumPresentOrBusy();

}  // namespace drive
