// The direct send entry over one emulated drive: what it refuses at once, and how it
// completes and notifies in its two styles.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "emulator/direct_entry.h"
#include "emulator/emulated_drive.h"
#include "platform/kernel.h"
#include "transport/aspi.h"

namespace {

using transport::SRB_ExecSCSICmd;

// Each test installs the entry itself because the completion style differs. TearDown runs before
// drive_ is destroyed, so the entry is uninstalled while the drive it was given still exists.
class DirectEntryTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(emulator::UninstallDirectEntry()); }
  emulator::EmulatedDrive drive_;
};

// The valid starting block that the tests then alter. The length of 48 stands both in SRB_BufLen
// and in CDB byte 4, so the caller's buffer must hold at least 48 bytes. SRB_PostProc stays null
// until a test sets it.
SRB_ExecSCSICmd Inquiry(uint8_t* buffer) {
  SRB_ExecSCSICmd b{};
  b.SRB_Cmd = transport::SC_EXEC_SCSI_CMD;
  b.SRB_Flags = transport::SRB_DIR_IN | transport::SRB_EVENT_NOTIFY;
  b.SRB_BufLen = 48;
  b.SRB_BufPointer = buffer;
  b.SRB_SenseLen = 16;
  b.SRB_CDBLen = 6;
  b.CDBByte[0] = 0x12;
  b.CDBByte[4] = 48;
  return b;
}

TEST_F(DirectEntryTest, RefusesAtOnceWhatItCannotRun) {
  emulator::InstallDirectEntry(&drive_, emulator::Completion::Later);
  uint8_t buffer[48];
  struct Case {
    const char* name;
    void (*spoil)(SRB_ExecSCSICmd&);
    // Kept apart from the block's status because the two notification cases differ: the call
    // returns SS_PENDING although the block already holds SS_INVALID_SRB.
    uint32_t result;
    uint8_t status;
  };
  const Case cases[] = {
      {"another command code", [](SRB_ExecSCSICmd& b) { b.SRB_Cmd = transport::SC_HA_INQUIRY; },
       transport::SS_INVALID_SRB, transport::SS_INVALID_SRB},
      {"another adapter", [](SRB_ExecSCSICmd& b) { b.SRB_HaId = 1; }, transport::SS_INVALID_HA,
       transport::SS_INVALID_HA},
      {"another target", [](SRB_ExecSCSICmd& b) { b.SRB_Target = 1; }, transport::SS_NO_DEVICE,
       transport::SS_NO_DEVICE},
      {"another unit", [](SRB_ExecSCSICmd& b) { b.SRB_Lun = 1; }, transport::SS_NO_DEVICE,
       transport::SS_NO_DEVICE},
      {"no notification", [](SRB_ExecSCSICmd& b) { b.SRB_Flags = transport::SRB_DIR_IN; },
       transport::SS_PENDING, transport::SS_INVALID_SRB},
      {"both notifications", [](SRB_ExecSCSICmd& b) { b.SRB_Flags |= transport::SRB_POSTING; },
       transport::SS_PENDING, transport::SS_INVALID_SRB},
      {"too long a command", [](SRB_ExecSCSICmd& b) { b.SRB_CDBLen = 17; },
       transport::SS_INVALID_SRB, transport::SS_INVALID_SRB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh block per case, so one case's spoiled field cannot cause the next refusal.
    SRB_ExecSCSICmd b = Inquiry(buffer);
    c.spoil(b);
    EXPECT_EQ(emulator::DirectSendASPI32Command(&b), c.result);
    EXPECT_EQ(b.SRB_Status, c.status);
  }
  // Checked after the loop, so it shows that none of the refused blocks reached the drive.
  EXPECT_EQ(drive_.TraceSize(), 0u);
}

TEST_F(DirectEntryTest, InlineCompletionReturnsTheFinalStatusWithSenseAndResidual) {
  emulator::InstallDirectEntry(&drive_, emulator::Completion::Inline);
  EXPECT_EQ(transport::SendASPI32Command, &emulator::DirectSendASPI32Command);
  // The low byte counts one adapter, the next byte is the status SS_COMP.
  EXPECT_EQ(transport::GetASPI32SupportInfo(), 0x101u);
  uint8_t buffer[48] = {};
  SRB_ExecSCSICmd b = Inquiry(buffer);
  b.SRB_Flags |= transport::SRB_ENABLE_RESIDUAL_COUNT;
  EXPECT_EQ(emulator::DirectSendASPI32Command(&b), transport::SS_COMP);
  EXPECT_EQ(b.SRB_Status, transport::SS_COMP);
  // With the residual flag the length field is overwritten by what was not transferred: 48 asked,
  // 48 delivered, 0 left. The unary plus hands EXPECT_EQ a plain value instead of a reference to
  // the field.
  EXPECT_EQ(+b.SRB_BufLen, 0u);
  EXPECT_EQ(buffer[0], 0x05);

  b = Inquiry(buffer);
  b.CDBByte[0] = 0xCB;  // a write outside download mode
  b.CDBByte[1] = 1;
  // The fill pattern shows how far sense data is written: with SRB_SenseLen 16, only indexes 0 to
  // 15 may change.
  std::memset(b.SenseArea, 0xAA, sizeof(b.SenseArea));
  EXPECT_EQ(emulator::DirectSendASPI32Command(&b), transport::SS_ERR);
  EXPECT_EQ(b.SRB_TargStat, transport::STATUS_CHKCOND);
  // Sense key 5 is an illegal request; code 0x2C below is a command sequence error.
  EXPECT_EQ(b.SenseArea[2], 0x05);
  EXPECT_EQ(b.SenseArea[12], 0x2C);
  EXPECT_EQ(b.SenseArea[16], 0xAA);  // beyond the 16 sense bytes asked for

  drive_.Disappear();
  b = Inquiry(buffer);
  EXPECT_EQ(emulator::DirectSendASPI32Command(&b), transport::SS_ABORTED);
  EXPECT_EQ(b.SRB_HaStat, transport::HASTAT_TIMEOUT);
  EXPECT_EQ(b.SRB_TargStat, transport::STATUS_BUSY);
}

// Globals, because a lambda used as a plain function pointer cannot capture the test's locals;
// atomic, because the routine may run on another thread.
std::atomic<SRB_ExecSCSICmd*> g_posted{nullptr};
std::atomic<uint8_t> g_posted_status{0xFF};

TEST_F(DirectEntryTest, LaterCompletionNotifiesByEventOrPostRoutine) {
  emulator::InstallDirectEntry(&drive_, emulator::Completion::Later);
  uint8_t buffer[48] = {};
  SRB_ExecSCSICmd b = Inquiry(buffer);
  platform::EventHandle event = platform::NewAutoResetEvent();
  b.SRB_PostProc = event;
  // The stall holds the command open, so the short wait below can prove that no event comes before
  // completion.
  drive_.AddFault({{0x12}, 1, 1, emulator::Fault::Action::Stall});
  EXPECT_EQ(emulator::DirectSendASPI32Command(&b), transport::SS_PENDING);
  EXPECT_EQ(platform::WaitForEvent(event, 20), platform::WaitResult::TimedOut);
  drive_.ReleaseStalls();
  ASSERT_EQ(platform::WaitForEvent(event, 5000), platform::WaitResult::Signalled);
  EXPECT_EQ(b.SRB_Status, transport::SS_COMP);
  platform::CloseEvent(event);

  SRB_ExecSCSICmd posted = Inquiry(buffer);
  // Assigned rather than added, since a block with both notification flags is refused.
  posted.SRB_Flags = transport::SRB_DIR_IN | transport::SRB_POSTING;
  // The leading plus turns the lambda into a function pointer, which the cast needs.
  posted.SRB_PostProc = reinterpret_cast<void*>(+[](SRB_ExecSCSICmd* block) {
    g_posted_status = block->SRB_Status;
    g_posted = block;
  });
  EXPECT_EQ(emulator::DirectSendASPI32Command(&posted), transport::SS_PENDING);
  // Draining comes before the globals are read and before the local block goes out of scope.
  ASSERT_TRUE(emulator::DrainDirectEntry(5000));
  EXPECT_EQ(g_posted.load(), &posted);
  EXPECT_EQ(g_posted_status.load(), transport::SS_COMP);
}

}  // namespace
