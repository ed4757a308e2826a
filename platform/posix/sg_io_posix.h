// The Linux drive-letter devices: letters C: to Z: stand for the optical drives /dev/sr0,
// /dev/sr1, ... in the order of their numbers, and the storage control requests are carried
// out with SG_IO. The pieces that need no device are pure functions here, for the tests.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/storage_control.h"

namespace platform {

constexpr int kMaxDriveLetters = 24;

// 0 for "\\.\C:" up to 23 for "\\.\Z:" (either case); -1 for any other name.
int DriveLetterIndex(const char* name);

// The optical drive names ("sr0", "sr1", ...) among `entries` (the names in /dev), ordered
// by their numbers, at most kMaxDriveLetters of them. Anything else ("sr", "sr1a", "sg0",
// "sr01") is left out.
std::vector<std::string> OpticalDriveNames(const std::vector<std::string>& entries);

// The time-out SG_IO takes, in milliseconds, for the pass-through block's seconds; held to
// what the header's field can carry.
uint32_t TimeoutMsFromSeconds(uint32_t seconds);

// Fills `header` for the command in `block`. `sense` (of `sense_capacity` bytes) receives
// the sense data. False when the block cannot be carried out as it stands: a command length
// of 0 or above 16. The data buffer is the block's own: nothing is copied.
bool BuildSgIoHeader(const SCSI_PASS_THROUGH_DIRECT& block, uint8_t* sense, uint8_t sense_capacity,
                     sg_io_hdr_t* header);

// How many sense bytes a block of `block_length` bytes can take at its SenseInfoOffset: at
// most SenseInfoLength, and none when the offset does not lie behind the record inside the
// block.
uint32_t SenseRoom(const SCSI_PASS_THROUGH_DIRECT& block, uint32_t block_length);

// Whether an SG_IO request that the kernel accepted reached the drive and came back with a
// SCSI status: false when the host adapter or the driver reports that it did not (time-out,
// no connection, reset), which counts as a failed pass-through, as on Windows.
bool SgIoReachedDevice(const sg_io_hdr_t& header);

// Writes the outcome of a completed SG_IO into the block of `block_length` bytes: ScsiStatus,
// the transferred length, and the sense bytes (bounded by SenseRoom). Returns the number of
// bytes of the block that hold results.
uint32_t StoreSgIoResult(const sg_io_hdr_t& header, const uint8_t* sense,
                         SCSI_PASS_THROUGH_DIRECT* block, uint32_t block_length);

// Lays out an IOCTL_SCSI_GET_INQUIRY_DATA reply for one drive: one bus, one logical unit
// (path 0, target 0, lun 0), whose record holds `inquiry` from its byte 12. Returns the
// reply's length, or 0 when it does not fit into `out_length` bytes.
uint32_t BuildInquiryDataReply(const uint8_t* inquiry, uint32_t inquiry_length, void* out,
                               uint32_t out_length);

// The unsigned decimal number a sysfs attribute holds ("1280\n"); false for anything else.
bool ParseSysfsNumber(const std::string& text, uint64_t* value);

// The capabilities reply for a queue that takes at most `max_transfer_bytes` per request and
// buffers aligned to `alignment_mask` + 1.
IO_SCSI_CAPABILITIES BuildCapabilities(uint64_t max_transfer_bytes, uint32_t alignment_mask);

// BLKSECTGET answers a count of 512-byte sectors (unsigned short) on a block device such as
// /dev/sr0, but a byte count (int) on a /dev/sg* node; this turns the block device's answer
// into bytes.
uint64_t BlockDeviceSectorsToBytes(unsigned short sectors);

// The three storage control requests on an open /dev/sr* descriptor.
bool QueryInquiryDataOnFd(int fd, void* out, uint32_t out_length, uint32_t* returned);
bool QueryCapabilitiesOnFd(int fd, void* out, uint32_t out_length, uint32_t* returned);
bool PassThroughDirectOnFd(int fd, const void* in, uint32_t in_length, void* out,
                           uint32_t out_length, uint32_t* returned);

// The back end over the optical drives named in `dev_dir` ("/dev" for the program).
std::unique_ptr<DriveLetterDevices> NewSgIoDriveLetterDevices(const std::string& dev_dir);

}  // namespace platform
