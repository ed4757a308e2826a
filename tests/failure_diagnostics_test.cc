// What a failed flash leaves for the person who must find out why: whole unattended runs of
// the program against an emulated drive that fails one command of the flash in a given
// way, and the failure record, its lines and the command layer's record read afterwards.
// Each case is a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "drive/command_record.h"
#include "drive/commands.h"
#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "firmware/flash_failure.h"
#include "firmware/flash_sequence.h"
#include "platform/kernel.h"
#include "tests/support/whole_run.h"

namespace {

using drive::CommandEnd;
using emulator::Fault;
using firmware::DriveAfterFailure;

// The stalled command's wait: only the case's own command has its wait shortened to 300 ms,
// so that the test does not sit through the product's 5 s; every other command keeps the
// product's waits, however slowly the machine runs (under ThreadSanitizer a checksum takes
// longer than a shortened wait would allow). The command observer tells which command is
// in flight.
struct StalledCommand {
  int opcode, sub_code;
  uint32_t occurrence;
  std::atomic<uint32_t> seen{0};
  std::atomic<bool> in_flight{false};
};
StalledCommand* g_stalled = nullptr;

const drive::CommandObserver kStalledCommandWatch = {
    [](const drive::CommandRecord& record, void*) {
      const bool matches =
          record.cdb[0] == g_stalled->opcode && record.cdb[1] == g_stalled->sub_code;
      if (matches && ++g_stalled->seen == g_stalled->occurrence) g_stalled->in_flight = true;
    },
    [](const drive::CommandRecord&, void*) { g_stalled->in_flight = false; }, nullptr};

// A look without waiting stays one.
platform::WaitResult StalledCommandWait(platform::EventHandle event, uint32_t timeout_ms) {
  const bool shortened = g_stalled->in_flight && timeout_ms > 300;
  return platform::WaitForEvent(event, shortened ? 300 : timeout_ms);
}
const drive::CommandEventServices kStalledCommandWaits = {&platform::NewAutoResetEvent,
                                                          &StalledCommandWait};

struct FailureCase {
  const char* name;
  int opcode, sub_code;
  uint32_t occurrence;
  Fault::Action action;
  uint8_t key, asc, ascq;
  int32_t stage;
  const char* step;
  const char* command;  // the failed command's name
  const char* cdb;
  CommandEnd end;
  const char* answer;  // part of the answer line
  DriveAfterFailure drive_state;
  bool leave_sent;
  int leave_completed;  // -1: not checked
  // How long the drive holds a stalled command.
  uint32_t stall_ms = 1500;
  // Whether the failed command, and the leave command of the failure path, reached the
  // drive; the leave's is not checked when null.
  drive::Delivery delivery = drive::Delivery::Answered;
  const char* leave_delivery = nullptr;
  const char* leave_line = nullptr;  // part of the line about the leave command, when given
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

constexpr auto kCheck = Fault::Action::CheckCondition;

// The image's checksum bytes differ per image; the checksum row names only the command.
// clang-format off
const FailureCase kCases[] = {
    {"EnterRefused", 0xCC, 1, 1, kCheck, 5, 0x20, 0x00, -1, "enter download mode",
     "vendor mode (enter download mode)", "CC 01 01 00 5A 44 38 38 00 00 00 00", CommandEnd::Failed,
     "target status 0x02 (CHECK CONDITION), sense 5/20/00 (ILLEGAL REQUEST: invalid command "
     "operation code)",
     DriveAfterFailure::OldFirmwareActive, true, true},
    {"TenthWrite", 0xCB, 1, 10, kCheck, 3, 0x0C, 0x00, -2,
     "write 10 of 56 at drive address 0x078000", "vendor write",
     "CB 01 00 07 80 00 00 00 08 00 00 00", CommandEnd::Failed,
     "SRB_Status 0x04 (error), host adapter status 0x00, target status 0x02 (CHECK CONDITION), "
     "sense 3/0C/00 (MEDIUM ERROR)",
     DriveAfterFailure::DownloadAbandoned, true, true},
    {"Checksum", 0xCC, 4, 1, kCheck, 4, 0x44, 0x00, -3, "checksum", "vendor checksum", nullptr,
     CommandEnd::Failed, "sense 4/44/00 (HARDWARE ERROR: internal target failure)",
     DriveAfterFailure::DownloadAbandoned, true, true},
    {"EraseBlock17", 0xCB, 4, 15, kCheck, 4, 0x44, 0x00, -4, "erase pass, block 17 (15 of 29)",
     "vendor commit (erase)", "CB 04 00 00 00 00 02 00 00 00 00 00", CommandEnd::Failed,
     "sense 4/44/00", DriveAfterFailure::CommitInterrupted, true, true},
    {"ProgramBlock3", 0xCB, 2, 1, kCheck, 4, 0x44, 0x00, -5, "program pass, block 3 (1 of 28)",
     "vendor commit (program)", "CB 02 00 00 00 00 00 00 08 00 00 00", CommandEnd::Failed,
     "sense 4/44/00", DriveAfterFailure::CommitInterrupted, false, false},
    {"Leave", 0xCC, 1, 2, kCheck, 2, 0x04, 0x00, -6, "leave download mode",
     "vendor mode (leave download mode)", "CC 01 00 00 5A 44 38 38 00 00 00 00", CommandEnd::Failed,
     "sense 2/04/00 (NOT READY: logical unit not ready)", DriveAfterFailure::LeaveUnconfirmed,
     false, false},
    // The drive carries out the enter command late, while the abort waits for it: the
    // program cannot tell whether the drive entered download mode (here it did, and the
    // leave command that follows took it out again).
    {"EnterTimesOut", 0xCC, 1, 1, Fault::Action::StallFor, 0, 0, 0, -1, "enter download mode",
     "vendor mode (enter download mode)", "CC 01 01 00 5A 44 38 38 00 00 00 00",
     CommandEnd::TimedOut, "no answer: the wait of 5000 ms ran out",
     DriveAfterFailure::EnterUnconfirmed, true, 1, 1500, drive::Delivery::NoAnswer, "answered"},
    // The drive answers the write while the abort waits for it: the leave follows.
    {"WriteTimesOut", 0xCB, 1, 3, Fault::Action::StallFor, 0, 0, 0, -2,
     "write 3 of 56 at drive address 0x040000", "vendor write",
     "CB 01 00 04 00 00 00 00 08 00 00 00", CommandEnd::TimedOut,
     "no answer: the wait of 5000 ms ran out", DriveAfterFailure::DownloadAbandoned, true, 1, 1500,
     drive::Delivery::NoAnswer, "answered"},
    // The drive holds the write past the abort's grace and the leave's own 5 s wait: the
    // leave is never sent, and the record and the lines say so.
    {"WriteStaysUnanswered", 0xCB, 1, 3, Fault::Action::StallFor, 0, 0, 0, -2,
     "write 3 of 56 at drive address 0x040000", "vendor write",
     "CB 01 00 04 00 00 00 00 08 00 00 00", CommandEnd::TimedOut,
     "no answer: the wait of 5000 ms ran out", DriveAfterFailure::DownloadAbandoned, false, 0, 12000,
     drive::Delivery::NoAnswer, "not-delivered",
     "The command that leaves download mode was not sent: the drive was still busy"},
    // The drive is gone from the checksum on, so the leave command cannot reach it either.
    {"GoneAtChecksum", 0xCC, 4, 1, Fault::Action::Disappear, 0, 0, 0, -3, "checksum",
     "vendor checksum", nullptr, CommandEnd::Failed, "the request did not reach the drive",
     DriveAfterFailure::DownloadAbandoned, true, false, 1500, drive::Delivery::NotDelivered,
     "not-delivered", "The command that leaves download mode failed as well"},
};
// clang-format on

class FailureDiagnosticsTest : public test_support::WholeRunTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureDiagnosticsTest, TellsTheStepTheAnswerAndWhatBecameOfTheDrive) {
  const FailureCase& c = GetParam();
  w().machine_config.Letter('E').exists = true;
  BuildMachine();
  Fault fault;
  fault.match = {c.opcode, c.sub_code};
  fault.occurrence = c.occurrence;
  fault.action = c.action;
  fault.sense_key = c.key;
  fault.asc = c.asc;
  fault.ascq = c.ascq;
  fault.stall_ms = c.stall_ms;
  w().machine->Drive('E')->AddFault(fault);
  if (c.action == Fault::Action::StallFor) {
    g_stalled = new StalledCommand{c.opcode, c.sub_code, c.occurrence};
    ASSERT_TRUE(drive::AddCommandObserver(&kStalledCommandWatch));
    drive::InstallCommandEventServices(&kStalledCommandWaits);
  }
  Run("/au");

  ASSERT_EQ(firmware::FlashStage.load(), c.stage);
  firmware::FlashFailure failure;
  ASSERT_TRUE(firmware::LastFlashFailure(&failure));
  EXPECT_EQ(failure.stage, c.stage);
  EXPECT_EQ(firmware::FlashStepText(failure.position), c.step);
  ASSERT_TRUE(failure.command_failed);
  EXPECT_STREQ(drive::CommandName(failure.command.cdb, failure.command.cdb_length), c.command);
  if (c.cdb) {
    EXPECT_EQ(drive::CdbText(failure.command), c.cdb);
  }
  EXPECT_EQ(failure.command.end, c.end);
  EXPECT_EQ(drive::DeliveryOf(failure.command), c.delivery);
  if (c.end == CommandEnd::TimedOut) {
    // Its time is its own wait (300 ms here), whatever the abort took after it.
    EXPECT_LT(failure.command.elapsed_ms, 1500u);
  }
  EXPECT_EQ(failure.leave_attempted, c.stage >= -4);
  if (c.leave_delivery) {
    EXPECT_STREQ(drive::DeliveryName(drive::DeliveryOf(failure.leave_command)), c.leave_delivery);
  }
  EXPECT_EQ(failure.command.has_sense, c.action == kCheck);
  if (c.action == kCheck) {
    EXPECT_EQ(failure.command.sense_key, c.key);
    EXPECT_EQ(failure.command.asc, c.asc);
    EXPECT_EQ(failure.command.ascq, c.ascq);
  }
  EXPECT_EQ(failure.drive_state, c.drive_state);
  EXPECT_EQ(failure.leave_sent, c.leave_sent);
  if (c.leave_completed >= 0) {
    EXPECT_EQ(failure.leave_completed, c.leave_completed == 1);
  }

  const std::vector<std::string> lines = firmware::FlashFailureLines(failure);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], std::string("Failed step: ") + c.step);
  EXPECT_EQ(lines[1].rfind(std::string("Command: ") + c.command + ", CDB ", 0), 0u) << lines[1];
  EXPECT_NE(lines[2].find(c.answer), std::string::npos) << lines[2];
  EXPECT_EQ(lines.back(), "Drive: " + firmware::DriveStateText(c.drive_state));
  const bool leave_failed_line =
      lines.size() == 5 && lines[3].find("leaves download mode failed") != std::string::npos;
  EXPECT_EQ(leave_failed_line, failure.leave_sent && !failure.leave_completed &&
                                   c.drive_state != DriveAfterFailure::OldFirmwareActive);
  if (c.leave_line) {
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].rfind(c.leave_line, 0), 0u) << lines[3];
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, FailureDiagnosticsTest, ::testing::ValuesIn(kCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The observer sees every command of a flash begin and end, in order, with the step the
// sequence was in; a front end builds its --verbose lines and its liveness line from it.
struct Seen {
  int started = 0;
  int finished = 0;
  int unmatched = 0;
  std::vector<std::string> lines;
  std::vector<firmware::FlashStep> steps;
};
Seen* g_seen = nullptr;

using CommandObserverTest = test_support::WholeRunTest;

TEST_F(CommandObserverTest, SeesEachCommandStartAndEndWithItsStep) {
  g_seen = new Seen;
  w().machine_config.Letter('E').exists = true;
  static const drive::CommandObserver observer = {
      [](const drive::CommandRecord&, void*) {
        if (g_seen->started++ != g_seen->finished) ++g_seen->unmatched;
        g_seen->steps.push_back(firmware::CurrentFlashStep().step);
      },
      [](const drive::CommandRecord& record, void*) {
        ++g_seen->finished;
        g_seen->lines.push_back(drive::CommandLine(record));
      },
      nullptr};
  ASSERT_TRUE(drive::AddCommandObserver(&observer));
  Run("/au");

  ASSERT_EQ(firmware::FlashStage.load(), 6);
  EXPECT_FALSE(firmware::LastFlashFailure(nullptr));
  EXPECT_EQ(g_seen->started, g_seen->finished);
  EXPECT_EQ(g_seen->unmatched, 0);
  // The flash's 117 commands, each seen in its own step, after the preparation's.
  auto first = std::find(g_seen->steps.begin(), g_seen->steps.end(), firmware::FlashStep::Enter);
  ASSERT_NE(first, g_seen->steps.end());
  const std::vector<firmware::FlashStep> flash(first, first + 117);
  EXPECT_EQ(std::count(flash.begin(), flash.end(), firmware::FlashStep::Write), 56);
  EXPECT_EQ(std::count(flash.begin(), flash.end(), firmware::FlashStep::ErasePass), 29);
  EXPECT_EQ(std::count(flash.begin(), flash.end(), firmware::FlashStep::ProgramPass), 28);
  EXPECT_EQ(flash.back(), firmware::FlashStep::Leave);
  const size_t at = static_cast<size_t>(first - g_seen->steps.begin());
  EXPECT_EQ(g_seen->lines[at + 2].rfind("[0:0] vendor write: CDB CB 01 00 03 00 00 00 00 08 00 "
                                        "00 00, 32768 bytes out; SRB_Status 0x01 (completed)",
                                        0),
            0u)
      << g_seen->lines[at + 2];
}

}  // namespace
