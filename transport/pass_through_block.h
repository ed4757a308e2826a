// The buffer given to IOCTL_SCSI_PASS_THROUGH_DIRECT as both input and output: the
// platform's SCSI_PASS_THROUGH_DIRECT record, a filler, and the sense buffer that the
// record's SenseInfoOffset points at. The data itself never passes through it: DataBuffer
// points at the caller's own buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/storage_control.h"

namespace transport {

constexpr size_t kPassThroughSenseLength = 32;

#pragma pack(push, 1)
struct PassThroughBlock {
  platform::SCSI_PASS_THROUGH_DIRECT Spt;
  uint32_t Filler;
  uint8_t SenseBuffer[kPassThroughSenseLength];
};
#pragma pack(pop)

// 80 bytes with the sense buffer at 48 on the 32-bit targets; a 64-bit build widens only
// DataBuffer.
static_assert(offsetof(PassThroughBlock, Filler) == 40 + sizeof(void*));
static_assert(offsetof(PassThroughBlock, SenseBuffer) == 44 + sizeof(void*));
static_assert(sizeof(PassThroughBlock) == 76 + sizeof(void*));

// The value of SenseInfoOffset: where the sense buffer lies from the start of the block.
constexpr uint32_t kPassThroughSenseOffset = offsetof(PassThroughBlock, SenseBuffer);

}  // namespace transport
