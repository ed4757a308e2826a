// The buffer handed to IOCTL_SCSI_PASS_THROUGH_DIRECT as both input and output: the
// platform's pass-through record, a filler and room for the sense data the device returns.
//
// On 32-bit targets it has exactly the platform's 80 bytes (the 44-byte record, 4 filler
// bytes, 32 sense bytes at offset 48). On 64-bit targets DataBuffer is pointer-wide and
// every later field moves by the four extra bytes; SenseInfoOffset must then carry
// kPassThroughSenseOffset, never a literal 48.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/storage_control.h"
#include "transport/aspi.h"

namespace transport {

constexpr size_t kPassThroughSenseLength = 32;

#pragma pack(push, 1)

struct PassThroughBlock {
  platform::SCSI_PASS_THROUGH_DIRECT Spt;
  uint32_t Filler;
  uint8_t SenseBuffer[kPassThroughSenseLength];
};

#pragma pack(pop)

constexpr uint32_t kPassThroughSenseOffset = offsetof(PassThroughBlock, SenseBuffer);
constexpr uint16_t kPassThroughRecordLength = sizeof(platform::SCSI_PASS_THROUGH_DIRECT);

static_assert(offsetof(PassThroughBlock, Spt) == 0);
static_assert(offsetof(PassThroughBlock, Spt.Length) == 0);
static_assert(offsetof(PassThroughBlock, Spt.ScsiStatus) == 2);
static_assert(offsetof(PassThroughBlock, Spt.PathId) == 3);
static_assert(offsetof(PassThroughBlock, Spt.TargetId) == 4);
static_assert(offsetof(PassThroughBlock, Spt.Lun) == 5);
static_assert(offsetof(PassThroughBlock, Spt.CdbLength) == 6);
static_assert(offsetof(PassThroughBlock, Spt.SenseInfoLength) == 7);
static_assert(offsetof(PassThroughBlock, Spt.DataIn) == 8);
static_assert(offsetof(PassThroughBlock, Spt.Alignment) == 9);
static_assert(offsetof(PassThroughBlock, Spt.DataTransferLength) == 12);
static_assert(offsetof(PassThroughBlock, Spt.TimeOutValue) == 16);
static_assert(offsetof(PassThroughBlock, Spt.DataBuffer) == 20);
static_assert(offsetof(PassThroughBlock, Spt.SenseInfoOffset) == 24 + kPtrExtra);
static_assert(offsetof(PassThroughBlock, Spt.Cdb) == 28 + kPtrExtra);
static_assert(kPassThroughRecordLength == 44 + kPtrExtra);
static_assert(offsetof(PassThroughBlock, Filler) == 44 + kPtrExtra);
static_assert(kPassThroughSenseOffset == 48 + kPtrExtra);
static_assert(sizeof(PassThroughBlock) == 80 + kPtrExtra);

}  // namespace transport
