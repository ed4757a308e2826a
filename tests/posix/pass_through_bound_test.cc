// On Linux a pass-through that its drive never answers keeps the thread that sent SG_IO in
// the kernel, and the process cannot end while it is there: so every drive command hands
// SG_IO a time-out just past its own wait, and the kernel ends what the drive does not.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "drive/commands.h"
#include "platform/devices.h"
#include "platform/kernel.h"
#include "tests/support/fake_drive_letters.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"
#include "transport/transport_selection.h"

namespace {

TEST(PassThroughBoundTest, TheCallersBoundInWholeSecondsUnlessTheRequestAsksForLess) {
  const struct {
    uint32_t requested_seconds;
    uint32_t bound_ms;
    uint32_t seconds;
  } cases[] = {
      {108000, 6000, 6},        // a short command's wait and the margin
      {108000, 6001, 7},        // rounded up, never below the caller's wait
      {108000, 1201000, 1201},  // a commit command
      {4, 6000, 4},             // a request that asks for less keeps it
      {0, 6000, 6},             // 0 asks for no time-out of its own
      {108000, 1, 1},
      {108000, UINT32_MAX, 108000},  // a bound past the request's own changes nothing
      {UINT32_MAX, UINT32_MAX, 4294968},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::PassThroughTimeOutSeconds(c.requested_seconds, c.bound_ms), c.seconds)
        << c.requested_seconds << " s, " << c.bound_ms << " ms";
  }
}

class DriveCommandBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.Install();
    devices_.Install();
    devices_.Present('E');
    ASSERT_EQ(transport::InitTransport(), 1);
  }
  uint32_t TimeOutOfTheLastPassThrough() const {
    return devices_.PassThroughs().back().timeOutValue;
  }

  test_support::FakeSystemServices system_;
  test_support::ScriptedDialogHost host_;
  test_support::ScopedDialogHost installed_{&host_};
  odflash_test::FakeDriveLetters devices_;
};

TEST_F(DriveCommandBoundTest, EveryCommandHandsSgIoItsOwnWaitAndOneSecond) {
  static const uint8_t chunk[4096] = {};
  const struct {
    const char* name;
    std::function<int()> run;
    uint32_t seconds;
  } cases[] = {
      {"INQUIRY", [] { return drive::InquireDrive(0, 0); }, 6},
      {"enter download mode", [] { return drive::SetDownloadMode(1); }, 6},
      {"write", [] { return drive::WriteFirmwareChunk(0x30000, 1, chunk); }, 6},
      {"checksum", [] { return drive::SendImageChecksum(0x1234); }, 6},
      {"commit", [] { return drive::CommitFlashBlocks(4, 0, 8); }, 1201},
      {"eject", [] { return drive::EjectMedium(); }, 31},
      {"event status", [] { return drive::GetEventStatus(); }, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), 1);
    EXPECT_EQ(TimeOutOfTheLastPassThrough(), c.seconds);
  }
}

TEST_F(DriveCommandBoundTest, ARequestWithoutACallersWaitKeepsTheSimulatorsTimeOut) {
  // A request block sent straight to the entry says nothing of its caller's wait.
  static uint8_t reply[48];
  static transport::SRB_ExecSCSICmd block;
  block.SRB_Cmd = transport::SC_EXEC_SCSI_CMD;
  block.SRB_Flags = transport::SRB_DIR_IN | transport::SRB_EVENT_NOTIFY;
  block.SRB_BufLen = sizeof reply;
  block.SRB_BufPointer = reply;
  block.SRB_CDBLen = 6;
  block.CDBByte[0] = 0x12;
  block.CDBByte[4] = sizeof reply;
  platform::EventHandle event = platform::NewAutoResetEvent();
  block.SRB_PostProc = event;
  ASSERT_EQ(transport::SendASPI32Command(&block), transport::SS_PENDING);
  ASSERT_EQ(platform::WaitForEvent(event, 10000), platform::WaitResult::Signalled);
  platform::CloseEvent(event);
  EXPECT_EQ(TimeOutOfTheLastPassThrough(), 108000u);

  // A simulator time-out set below a command's wait is the smaller bound, and wins.
  transport::SRB_GetSetTimeouts timeouts{};
  timeouts.SRB_Cmd = transport::SC_GETSET_TIMEOUTS;
  timeouts.SRB_Flags = transport::SRB_DIR_OUT;
  timeouts.SRB_Timeout = 8;  // half-seconds
  ASSERT_EQ(transport::SendASPI32Command(&timeouts), 1u);
  EXPECT_EQ(drive::InquireDrive(0, 0), 1);
  EXPECT_EQ(TimeOutOfTheLastPassThrough(), 4u);
}

}  // namespace
