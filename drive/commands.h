// The SCSI commands the system sends to a drive. Each runs synchronously through the
// installed send entry and returns 1 when the request ended with SS_COMP, else 0.
//
// Commands come from one thread at a time (the preparation thread, then the flash thread,
// then the dialog's thread); nothing here takes a lock. Each command owns one static
// request block, so a command must not be called again while a call of it is running.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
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

// What a command writes into its request block once the block is its own again.
struct DriveRequest {
  uint8_t adapter;
  uint8_t target;
  uint8_t flags;
  uint32_t buffer_length;
  uint8_t* buffer;
  uint8_t sense_length;
  uint8_t cdb_length;
  uint8_t cdb[12];
};

// The shared sequence: event, fill-in, send, bounded wait (a wait that runs out asks the
// transport to abort the request), close. `block` is the command's own request block; it
// is cleared and filled from `request` only after the event exists and only when no
// earlier request of that block is still running.
int SendDriveCommand(transport::SRB_ExecSCSICmd* block, const DriveRequest& request,
                     uint32_t timeout_ms);

int InquireDrive(uint8_t adapter, uint8_t target);
int InquireCurrentDrive();
// `data` is handed to the transport without a copy and must stay valid for as long as the
// request may run: until the process ends, as the image buffer does.
int WriteFirmwareChunk(uint32_t drive_address, uint32_t count, const uint8_t* data);
int CommitFlashBlocks(uint8_t sub_code, uint32_t mask_high, uint32_t mask_low);
int SetDownloadMode(uint8_t mode);
int SendImageChecksum(uint16_t checksum);
int EjectMedium();
int GetEventStatus();
int IsMediumPresentOrBusy();

// 1 while a request of `block` whose wait timed out, and whose abort the transport
// refused, has not yet been completed by the transport; that block's command is refused
// until then.
int IsRequestOutstanding(const transport::SRB_ExecSCSICmd* block);

// The event services the commands use. Tests install their own to watch the time-outs
// and to make event creation fail; null restores the kernel's. Install before the first
// command and not while one runs.
struct CommandEventServices {
  platform::EventHandle (*create)();
  platform::WaitResult (*wait)(platform::EventHandle event, uint32_t timeout_ms);
};
void InstallCommandEventServices(const CommandEventServices* services);

}  // namespace drive
