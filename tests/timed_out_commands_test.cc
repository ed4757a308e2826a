// A drive command whose wait runs out, through the system's own commands and the simulator
// to emulated drives: what its record says, that an answer the drive gives after the abort
// writes nowhere that anyone reads, and what the next command of that drive does while the
// drive still holds the old one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "drive/command_record.h"
#include "drive/commands.h"
#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "platform/devices.h"
#include "platform/kernel.h"
#include "tests/support/fake_system_services.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/transport_selection.h"

namespace {

using drive::CommandEnd;
using drive::Delivery;
using emulator::Fault;

// Each command waits as long as the test says at that moment, not its own 5 s: the drive
// then needs to hold a command only for a moment to make its wait run out.
uint32_t g_wait_ms = 200;
platform::WaitResult TestWait(platform::EventHandle event, uint32_t timeout_ms) {
  return platform::WaitForEvent(event, timeout_ms == 0 ? 0 : g_wait_ms);
}
const drive::CommandEventServices kTestWaits = {&platform::NewAutoResetEvent, &TestWait};

// Long enough for the abort to give up on a worker whose drive does not answer (2 s).
constexpr uint32_t kPastTheAbortsGraceMs = 2600;

// E and F: two of our drives, told apart by their revisions.
emulator::MachineConfig TwoDrives() {
  emulator::MachineConfig config;
  config.Letter('E').exists = true;
  config.Letter('F').exists = true;
  config.Letter('F').device.revision = "2.00";
  return config;
}

std::string Revision() {
  return std::string(reinterpret_cast<const char*>(drive::InquiryData) + 32, 4);
}

drive::CommandRecord Last() {
  drive::CommandRecord record{};
  EXPECT_TRUE(drive::LastCommand(&record));
  return record;
}

class TimedOutCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.Install();
    platform::InstallDriveLetterDevices(&machine_);
    ASSERT_EQ(transport::InitTransport(), 1);
    g_wait_ms = 200;
    drive::InstallCommandEventServices(&kTestWaits);
  }
  void TearDown() override {
    // The machine outlives every request. E's next command goes out only once no retired
    // worker is still inside E, so its answer shows that nothing uses the machine any more.
    E()->ReleaseStalls();
    g_wait_ms = 10000;
    EXPECT_EQ(drive::InquireDrive(0, 0), 1);
    drive::InstallCommandEventServices(nullptr);
    platform::InstallDriveLetterDevices(nullptr);
  }

  emulator::EmulatedDrive* E() { return machine_.Drive('E'); }
  // True once E carries out no command, within 10 s.
  bool Idle() {
    for (int i = 0; i < 1000 && E()->CommandsInProgress() != 0; ++i) platform::SleepMs(10);
    return E()->CommandsInProgress() == 0;
  }
  // The operation codes E received, in order.
  std::vector<uint8_t> Received() {
    std::vector<uint8_t> codes;
    for (const emulator::TraceEntry& entry : E()->Trace()) codes.push_back(entry.cdb[0]);
    return codes;
  }

  test_support::FakeSystemServices system_;
  test_support::ScriptedDialogHost host_;
  test_support::ScopedDialogHost installed_{&host_};
  emulator::EmulatedMachine machine_{TwoDrives()};
};

TEST_F(TimedOutCommandTest, TheRecordTellsTheCommandsOwnWaitAndTheAbortApart) {
  E()->AddFault({{0x12}, 1, 1, Fault::Action::Stall});
  const uint64_t start = platform::MonotonicMs();
  EXPECT_EQ(drive::InquireDrive(0, 0), 0);
  const uint64_t took = platform::MonotonicMs() - start;
  const drive::CommandRecord record = Last();
  EXPECT_EQ(record.end, CommandEnd::TimedOut);
  EXPECT_EQ(drive::DeliveryOf(record), Delivery::NoAnswer);
  // The command's time is its own wait; the abort, which gives up on a drive that does not
  // answer after 2 s and no later, is counted apart.
  EXPECT_GE(record.elapsed_ms, 200u);
  EXPECT_LT(record.elapsed_ms, 1000u);
  EXPECT_GE(record.abort_ms, 1900u);
  EXPECT_LT(record.abort_ms, 2500u);
  EXPECT_LT(took, 200u + 2500u);
  EXPECT_NE(drive::CommandLine(record).find("; no answer: the wait of 5000 ms ran out; "),
            std::string::npos)
      << drive::CommandLine(record);
}

TEST_F(TimedOutCommandTest, AnAnswerAfterTheAbortNeverReachesALaterInquirysReply) {
  E()->AddFault({{0x12}, 1, 1, Fault::Action::Stall});
  EXPECT_EQ(drive::InquireDrive(0, 0), 0);  // E holds it past the abort's grace
  ASSERT_EQ(drive::InquireDrive(1, 0), 1);  // F answers into the same reply buffer
  ASSERT_EQ(Revision(), "2.00");

  // E carries out its INQUIRY now and writes its reply: into the aborted request's own
  // memory, not the reply buffer that holds F's answer.
  E()->ReleaseStalls();
  ASSERT_TRUE(Idle());
  ASSERT_EQ(Received(), std::vector<uint8_t>{0x12});
  EXPECT_EQ(Revision(), "2.00");

  // Once E has let go, it is served again.
  EXPECT_EQ(drive::InquireDrive(0, 0), 1);
  EXPECT_EQ(Revision(), "1.02");
}

// The leave command after a write that timed out, as the flash sequence sends it: it goes
// to the drive only once the drive has let go of the write, so that it never overtakes the
// write and its record says whether it reached the drive.
TEST_F(TimedOutCommandTest, TheNextCommandWaitsUntilTheDriveLetsGoOfTheOld) {
  static const std::vector<uint8_t> chunk(8 * 4096, 0x5A);
  const struct {
    const char* name;
    Fault::Action action;
    uint32_t stall_ms;  // how long E holds the write
    uint32_t leave_wait_ms;
    int leave_result;
    CommandEnd leave_end;
    Delivery leave_delivery;
    std::vector<uint8_t> received;  // by E by the leave's end (a held one counts)
  } cases[] = {
      // The write ends within the leave's wait: the leave follows it to the drive.
      {"a slow write",
       Fault::Action::StallFor,
       kPastTheAbortsGraceMs + 400,
       3000,
       1,
       CommandEnd::Completed,
       Delivery::Answered,
       {0xCC, 0xCB, 0xCC}},
      // The write never ends: the leave is never sent, and says so.
      {"a write that never ends",
       Fault::Action::Stall,
       60000,
       200,
       0,
       CommandEnd::NotSent,
       Delivery::NotDelivered,
       {0xCC, 0xCB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Idle());
    E()->ClearFaults();
    E()->ClearTrace();
    g_wait_ms = 200;
    drive::CurrentAdapter = 0;
    ASSERT_EQ(drive::SetDownloadMode(1), 1);
    Fault stall{{0xCB, 1}, 1, 1, c.action};
    stall.stall_ms = c.stall_ms;
    E()->AddFault(stall);
    EXPECT_EQ(drive::WriteFirmwareChunk(0x30000, 8, chunk.data()), 0);
    EXPECT_EQ(Last().end, CommandEnd::TimedOut);

    g_wait_ms = c.leave_wait_ms;
    EXPECT_EQ(drive::SetDownloadMode(0), c.leave_result);
    const drive::CommandRecord leave = Last();
    EXPECT_EQ(leave.end, c.leave_end);
    EXPECT_EQ(drive::DeliveryOf(leave), c.leave_delivery);
    if (c.leave_end == CommandEnd::NotSent) {
      EXPECT_EQ(leave.not_sent_reason, drive::NotSentReason::DriveStillBusy);
      EXPECT_NE(drive::AnswerText(leave).find("still busy with an earlier command"),
                std::string::npos);
    }
    EXPECT_EQ(Received(), c.received);

    // Whatever the drive did with the write, once it lets go the letter serves again.
    E()->ReleaseStalls();
    ASSERT_TRUE(Idle());
    g_wait_ms = 5000;
    EXPECT_EQ(drive::InquireDrive(0, 0), 1);
  }
}

}  // namespace
