// The request interface in the layout of ASPI for Win32: request blocks, flag bits,
// status values, the two entries and the adapter count. Every exchange with a drive goes
// through it, whichever back end (the ASPI library or the SPTI simulator) is installed.
//
// Records are packed little-endian. On 32-bit targets they have exactly the published
// byte layout (the ASPI library reads them); on 64-bit targets address and handle fields
// are pointer-wide and every other field keeps its width and order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace transport {

// ---- Command codes -------------------------------------------------------------------
constexpr uint8_t SC_HA_INQUIRY = 0;
constexpr uint8_t SC_GET_DEV_TYPE = 1;
constexpr uint8_t SC_EXEC_SCSI_CMD = 2;
constexpr uint8_t SC_ABORT_SRB = 3;
constexpr uint8_t SC_RESET_DEV = 4;
constexpr uint8_t SC_SET_HA_PARMS = 5;
constexpr uint8_t SC_GET_DISK_INFO = 6;
constexpr uint8_t SC_RESCAN_SCSI_BUS = 7;
constexpr uint8_t SC_GETSET_TIMEOUTS = 8;

// ---- SRB_Flags bits ------------------------------------------------------------------
constexpr uint8_t SRB_POSTING = 0x01;
constexpr uint8_t SRB_ENABLE_RESIDUAL_COUNT = 0x04;
constexpr uint8_t SRB_DIR_IN = 0x08;
constexpr uint8_t SRB_DIR_OUT = 0x10;
constexpr uint8_t SRB_EVENT_NOTIFY = 0x40;

// ---- SRB_Status values, also the results of the send entry --------------------------
constexpr uint8_t SS_PENDING = 0x00;
constexpr uint8_t SS_COMP = 0x01;
constexpr uint8_t SS_ABORTED = 0x02;
constexpr uint8_t SS_ERR = 0x04;
constexpr uint8_t SS_INVALID_HA = 0x81;
constexpr uint8_t SS_NO_DEVICE = 0x82;
constexpr uint8_t SS_INVALID_SRB = 0xE0;
constexpr uint8_t SS_FAILED_INIT = 0xE4;

constexpr uint8_t HASTAT_OK = 0x00;
constexpr uint8_t HASTAT_TIMEOUT = 0x09;

constexpr uint8_t STATUS_GOOD = 0x00;
constexpr uint8_t STATUS_CHKCOND = 0x02;
constexpr uint8_t STATUS_BUSY = 0x08;

constexpr size_t kSenseAreaLength = 20;
constexpr size_t kCdbLength = 16;

#pragma pack(push, 1)

struct SRB_Header {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
};

// Command 2: execute one SCSI command.
struct SRB_ExecSCSICmd {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint16_t SRB_Rsvd1;
  uint32_t SRB_BufLen;
  uint8_t* SRB_BufPointer;
  uint8_t SRB_SenseLen;
  uint8_t SRB_CDBLen;
  uint8_t SRB_HaStat;
  uint8_t SRB_TargStat;
  // With SRB_EVENT_NOTIFY the event handle; with SRB_POSTING the post routine
  // (PostRoutine), called with the block's address.
  void* SRB_PostProc;
  uint32_t SRB_Rsvd2;
  uint8_t SRB_Rsvd3[16];
  uint8_t CDBByte[kCdbLength];
  uint8_t SenseArea[kSenseAreaLength];
};

using PostRoutine = void (*)(SRB_ExecSCSICmd* block);

// Command 0: describe a host adapter.
struct SRB_HAInquiry {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t HA_Count;
  uint8_t HA_SCSI_ID;
  uint8_t HA_ManagerId[16];
  uint8_t HA_Identifier[16];
  uint8_t HA_Unique[16];
  uint16_t HA_Rsvd1;
};

// Command 1: device type of a target.
struct SRB_GDEVBlock {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_DeviceType;
  uint8_t SRB_Rsvd1;
};

// Command 3: abort a pending SC_EXEC_SCSI_CMD request.
struct SRB_Abort {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  SRB_ExecSCSICmd* SRB_ToAbort;
};

// Command 4: reset a device.
struct SRB_BusDeviceReset {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_Rsvd1[12];
  uint8_t SRB_HaStat;
  uint8_t SRB_TargStat;
  uint8_t SRB_Rsvd2[16];
};

// Command 8: read or set the command time-out, in half-seconds.
struct SRB_GetSetTimeouts {
  uint8_t SRB_Cmd;
  uint8_t SRB_Status;
  uint8_t SRB_HaId;
  uint8_t SRB_Flags;
  uint32_t SRB_Hdr_Rsvd;
  uint8_t SRB_Target;
  uint8_t SRB_Lun;
  uint8_t SRB_Rsvd1[2];
  uint32_t SRB_Timeout;
};

#pragma pack(pop)

// Width of an address or handle field: 4 on the 32-bit targets the layout was made for.
constexpr size_t kPtr = sizeof(void*);
constexpr size_t kPtrExtra = kPtr - 4;

static_assert(offsetof(SRB_ExecSCSICmd, SRB_Status) == 1);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_HaId) == 2);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Flags) == 3);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Hdr_Rsvd) == 4);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Lun) == 9);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Rsvd1) == 10);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 20 + kPtrExtra);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_CDBLen) == 21 + kPtrExtra);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_HaStat) == 22 + kPtrExtra);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 23 + kPtrExtra);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 24 + kPtrExtra);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Rsvd2) == 28 + 2 * kPtrExtra);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Rsvd3) == 32 + 2 * kPtrExtra);
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 48 + 2 * kPtrExtra);
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 64 + 2 * kPtrExtra);
static_assert(sizeof(SRB_ExecSCSICmd) == 84 + 2 * kPtrExtra);

static_assert(sizeof(SRB_Header) == 8);
static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8);
static_assert(offsetof(SRB_HAInquiry, HA_SCSI_ID) == 9);
static_assert(offsetof(SRB_HAInquiry, HA_ManagerId) == 10);
static_assert(offsetof(SRB_HAInquiry, HA_Identifier) == 26);
static_assert(offsetof(SRB_HAInquiry, HA_Unique) == 42);
static_assert(offsetof(SRB_HAInquiry, HA_Rsvd1) == 58);
static_assert(offsetof(SRB_GDEVBlock, SRB_Target) == 8);
static_assert(offsetof(SRB_GDEVBlock, SRB_Lun) == 9);
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);
static_assert(offsetof(SRB_Abort, SRB_ToAbort) == 8);
static_assert(offsetof(SRB_BusDeviceReset, SRB_HaStat) == 22);
static_assert(offsetof(SRB_BusDeviceReset, SRB_TargStat) == 23);
static_assert(offsetof(SRB_GetSetTimeouts, SRB_Timeout) == 12);

// ---- The entries and the adapter count ----------------------------------------------

using SendASPI32CommandFn = uint32_t (*)(void* request_block);
using GetASPI32SupportInfoFn = uint32_t (*)();

// Installed by InitTransport; null until then. Written once on the preparation thread
// before any request, only read afterwards.
extern SendASPI32CommandFn SendASPI32Command;
extern GetASPI32SupportInfoFn GetASPI32SupportInfo;
// Number of host adapters, 0 to 255; 0 until InitTransport sets it.
extern int32_t AdapterCount;

}  // namespace transport
