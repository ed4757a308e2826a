// The storage control codes and records of the SCSI pass-through interface, as the
// drive-letter devices speak them. Every back end of platform/devices.h reads and writes
// these layouts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

constexpr uint32_t IOCTL_SCSI_GET_INQUIRY_DATA = 0x4100C;
constexpr uint32_t IOCTL_SCSI_GET_CAPABILITIES = 0x41010;
constexpr uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;

constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;

#pragma pack(push, 1)

// Reply of IOCTL_SCSI_GET_CAPABILITIES, 24 bytes.
struct IO_SCSI_CAPABILITIES {
  uint32_t Length;
  uint32_t MaximumTransferLength;
  uint32_t MaximumPhysicalPages;
  uint32_t SupportedAsynchronousEvents;
  uint32_t AlignmentMask;
  uint8_t TaggedQueuing;
  uint8_t AdapterScansDown;
  uint8_t AdapterUsesPio;
  uint8_t Reserved;
};
static_assert(sizeof(IO_SCSI_CAPABILITIES) == 24);

// Reply of IOCTL_SCSI_GET_INQUIRY_DATA: a SCSI_ADAPTER_BUS_INFO header, one SCSI_BUS_DATA
// per bus, then SCSI_INQUIRY_DATA records reached through the offsets.
struct SCSI_BUS_DATA {
  uint8_t NumberOfLogicalUnits;
  uint8_t InitiatorBusId;
  uint8_t Reserved[2];
  uint32_t InquiryDataOffset;
};
static_assert(sizeof(SCSI_BUS_DATA) == 8);

struct SCSI_ADAPTER_BUS_INFO {
  uint8_t NumberOfBuses;
  uint8_t Reserved[3];
  SCSI_BUS_DATA BusData[1];
};
static_assert(offsetof(SCSI_ADAPTER_BUS_INFO, BusData) == 4);
static_assert(offsetof(SCSI_ADAPTER_BUS_INFO, BusData[0].InquiryDataOffset) == 8);

struct SCSI_INQUIRY_DATA {
  uint8_t PathId;
  uint8_t TargetId;
  uint8_t Lun;
  uint8_t DeviceClaimed;
  uint32_t InquiryDataLength;
  uint32_t NextInquiryDataOffset;
  uint8_t InquiryData[1];
};
static_assert(offsetof(SCSI_INQUIRY_DATA, InquiryData) == 12);

// The pass-through record given to IOCTL_SCSI_PASS_THROUGH_DIRECT. Packed so that a
// 32-bit build has exactly the platform's 44 bytes; on 64-bit builds DataBuffer is
// pointer-wide and every other field keeps its width and order.
struct SCSI_PASS_THROUGH_DIRECT {
  uint16_t Length;
  uint8_t ScsiStatus;
  uint8_t PathId;
  uint8_t TargetId;
  uint8_t Lun;
  uint8_t CdbLength;
  uint8_t SenseInfoLength;
  uint8_t DataIn;
  uint8_t Alignment[3];
  uint32_t DataTransferLength;
  uint32_t TimeOutValue;
  void* DataBuffer;
  uint32_t SenseInfoOffset;
  uint8_t Cdb[16];
};

#pragma pack(pop)

static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == 7);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == 20 + sizeof(void*));
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == 24 + sizeof(void*));
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 40 + sizeof(void*));

}  // namespace platform
