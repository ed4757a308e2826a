// The records and values that the system shares with Windows, held against the
// platform's own headers in the 32-bit build: the request blocks that an ASPI library
// reads, the pass-through records and control codes that a storage driver reads, and the
// window-system values the dialog logic names.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/storage_control.h"
#include "platform/win_constants.h"
#include "transport/aspi.h"

namespace {

// Taken before the Windows headers define macros of the same names.
constexpr uint32_t kOurInquiryData = platform::IOCTL_SCSI_GET_INQUIRY_DATA;
// Once the headers are in, the preprocessor would replace a macro's name even after platform::, so
// the tests below can reach our values only through these copies.
constexpr uint32_t kOurCapabilities = platform::IOCTL_SCSI_GET_CAPABILITIES;
constexpr uint32_t kOurPassThroughDirect = platform::IOCTL_SCSI_PASS_THROUGH_DIRECT;
constexpr uint8_t kOurDataIn = platform::SCSI_IOCTL_DATA_IN;
constexpr uint8_t kOurDataOut = platform::SCSI_IOCTL_DATA_OUT;
// Compared by index with the array `theirs` below, so both lists must keep the same order, and a
// new style goes into both at the same place.
constexpr uint32_t kOurStyles[] = {platform::MB_OK,
                                   platform::MB_OKCANCEL,
                                   platform::MB_YESNO,
                                   platform::MB_ICONERROR,
                                   platform::MB_ICONQUESTION,
                                   platform::MB_ICONWARNING,
                                   platform::MB_ICONINFORMATION,
                                   platform::MB_SYSTEMMODAL};
// The same order as `answers` in the last test: OK, Cancel, Yes, No.
constexpr int kOurAnswers[] = {platform::IDOK, platform::IDCANCEL, platform::IDYES, platform::IDNO};
constexpr uint32_t kOurSelChange = platform::CBN_SELCHANGE;
constexpr uint32_t kOurEscape = platform::VK_ESCAPE;

}  // namespace

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

namespace {

// The expected numbers are written out by hand, as the Windows headers included here are not the
// source for these blocks. An offset pins all that comes before a field: CDBByte at 48 and
// SenseArea at 64 leave exactly 16 bytes for the command.
TEST(Win32LayoutTest, RequestBlocksHaveThePublishedLayout) {
  using transport::SRB_ExecSCSICmd;
  // The numbers hold only for four-byte pointers: SRB_BufPointer at 16 is followed by SRB_SenseLen
  // at 20. With wider pointers the later rows would all mislead, so the test stops here.
  ASSERT_EQ(sizeof(void*), 4u);
  struct Field {
    const char* name;
    // The compiler's offset of the field, or the whole size in the sizeof row.
    size_t offset;
    size_t expected;
  };
  const Field fields[] = {
      {"SRB_Status", offsetof(SRB_ExecSCSICmd, SRB_Status), 1},
      {"SRB_HaId", offsetof(SRB_ExecSCSICmd, SRB_HaId), 2},
      {"SRB_Flags", offsetof(SRB_ExecSCSICmd, SRB_Flags), 3},
      {"SRB_Hdr_Rsvd", offsetof(SRB_ExecSCSICmd, SRB_Hdr_Rsvd), 4},
      {"SRB_Target", offsetof(SRB_ExecSCSICmd, SRB_Target), 8},
      {"SRB_Lun", offsetof(SRB_ExecSCSICmd, SRB_Lun), 9},
      {"SRB_BufLen", offsetof(SRB_ExecSCSICmd, SRB_BufLen), 12},
      {"SRB_BufPointer", offsetof(SRB_ExecSCSICmd, SRB_BufPointer), 16},
      {"SRB_SenseLen", offsetof(SRB_ExecSCSICmd, SRB_SenseLen), 20},
      {"SRB_CDBLen", offsetof(SRB_ExecSCSICmd, SRB_CDBLen), 21},
      {"SRB_HaStat", offsetof(SRB_ExecSCSICmd, SRB_HaStat), 22},
      {"SRB_TargStat", offsetof(SRB_ExecSCSICmd, SRB_TargStat), 23},
      {"SRB_PostProc", offsetof(SRB_ExecSCSICmd, SRB_PostProc), 24},
      {"SRB_Rsvd2", offsetof(SRB_ExecSCSICmd, SRB_Rsvd2), 28},
      {"SRB_Rsvd3", offsetof(SRB_ExecSCSICmd, SRB_Rsvd3), 32},
      {"CDBByte", offsetof(SRB_ExecSCSICmd, CDBByte), 48},
      {"SenseArea", offsetof(SRB_ExecSCSICmd, SenseArea), 64},
      {"sizeof SRB_ExecSCSICmd", sizeof(SRB_ExecSCSICmd), 84},
      {"HA_Identifier", offsetof(transport::SRB_HAInquiry, HA_Identifier), 26},
      {"HA_Unique", offsetof(transport::SRB_HAInquiry, HA_Unique), 42},
      {"SRB_DeviceType", offsetof(transport::SRB_GDEVBlock, SRB_DeviceType), 10},
      {"SRB_ToAbort", offsetof(transport::SRB_Abort, SRB_ToAbort), 8},
      {"SRB_Timeout", offsetof(transport::SRB_GetSetTimeouts, SRB_Timeout), 12},
  };
  // EXPECT rather than ASSERT, so one run names every field that has moved.
  for (const Field& f : fields) EXPECT_EQ(f.offset, f.expected) << f.name;
}

// Equal sizes alone would not show two swapped fields, so each field's offset is compared too.
TEST(Win32LayoutTest, PassThroughRecordsMatchThePlatformHeaders) {
  using Ours = platform::SCSI_PASS_THROUGH_DIRECT;
  using Theirs = ::SCSI_PASS_THROUGH_DIRECT;
  EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
  // The 32-bit size, traced: Length takes 2 bytes and seven single bytes follow, up to 9; padding
  // leads to 12; four 4-byte fields reach 28; the 16 bytes of Cdb end at 44. A 64-bit build would
  // differ, as DataBuffer is a pointer.
  EXPECT_EQ(sizeof(Ours), 44u);
// A macro, because offsetof takes a member's name, which no function could be passed; #field puts
// that name into the failure message.
#define ODFLASH_SAME_OFFSET(field) \
  EXPECT_EQ(offsetof(Ours, field), offsetof(Theirs, field)) << #field
  ODFLASH_SAME_OFFSET(Length);
  ODFLASH_SAME_OFFSET(ScsiStatus);
  ODFLASH_SAME_OFFSET(PathId);
  ODFLASH_SAME_OFFSET(TargetId);
  ODFLASH_SAME_OFFSET(Lun);
  ODFLASH_SAME_OFFSET(CdbLength);
  ODFLASH_SAME_OFFSET(SenseInfoLength);
  ODFLASH_SAME_OFFSET(DataIn);
  ODFLASH_SAME_OFFSET(DataTransferLength);
  ODFLASH_SAME_OFFSET(TimeOutValue);
  ODFLASH_SAME_OFFSET(DataBuffer);
  ODFLASH_SAME_OFFSET(SenseInfoOffset);
  ODFLASH_SAME_OFFSET(Cdb);
#undef ODFLASH_SAME_OFFSET

  // For this record the size and two offsets are compared, not every field.
  EXPECT_EQ(sizeof(platform::IO_SCSI_CAPABILITIES), sizeof(::IO_SCSI_CAPABILITIES));
  EXPECT_EQ(offsetof(platform::IO_SCSI_CAPABILITIES, MaximumTransferLength),
            offsetof(::IO_SCSI_CAPABILITIES, MaximumTransferLength));
  EXPECT_EQ(offsetof(platform::IO_SCSI_CAPABILITIES, AlignmentMask),
            offsetof(::IO_SCSI_CAPABILITIES, AlignmentMask));
  // BusData and InquiryData are arrays at the end of their records whose real length is set at run
  // time, so what counts is where they begin, not the size of the record.
  EXPECT_EQ(offsetof(platform::SCSI_ADAPTER_BUS_INFO, BusData),
            offsetof(::SCSI_ADAPTER_BUS_INFO, BusData));
  // This field holds the place of a bus's first inquiry record, counted from the start of the
  // whole buffer; read from the wrong spot, it would lead the walk astray.
  EXPECT_EQ(offsetof(platform::SCSI_BUS_DATA, InquiryDataOffset),
            offsetof(::SCSI_BUS_DATA, InquiryDataOffset));
  EXPECT_EQ(offsetof(platform::SCSI_INQUIRY_DATA, InquiryData),
            offsetof(::SCSI_INQUIRY_DATA, InquiryData));
}

// The bare names in this test are the Windows macros; the kOur constants carry our side.
TEST(Win32LayoutTest, ControlCodesAndValuesMatchThePlatformHeaders) {
  // The casts give both sides one unsigned type, so the comparison does not mix signed and
  // unsigned.
  EXPECT_EQ(kOurInquiryData, static_cast<uint32_t>(IOCTL_SCSI_GET_INQUIRY_DATA));
  EXPECT_EQ(kOurCapabilities, static_cast<uint32_t>(IOCTL_SCSI_GET_CAPABILITIES));
  EXPECT_EQ(kOurPassThroughDirect, static_cast<uint32_t>(IOCTL_SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(kOurDataIn, SCSI_IOCTL_DATA_IN);
  EXPECT_EQ(kOurDataOut, SCSI_IOCTL_DATA_OUT);

  const uint32_t theirs[] = {MB_OK,           MB_OKCANCEL,    MB_YESNO,           MB_ICONERROR,
                             MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION, MB_SYSTEMMODAL};
  // The count comes from `theirs`, so a style added only to kOurStyles would go unchecked.
  for (size_t i = 0; i < sizeof theirs / sizeof theirs[0]; ++i) {
    // The index tells which style failed: 2 is MB_YESNO, for example.
    EXPECT_EQ(kOurStyles[i], theirs[i]) << i;
  }
  // Plain int, the type in which a message box returns its answer.
  const int answers[] = {IDOK, IDCANCEL, IDYES, IDNO};
  for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) {
    EXPECT_EQ(kOurAnswers[i], answers[i]) << i;
  }
  EXPECT_EQ(kOurSelChange, static_cast<uint32_t>(CBN_SELCHANGE));
  EXPECT_EQ(kOurEscape, static_cast<uint32_t>(VK_ESCAPE));
}

}  // namespace
