// The emulated drive served on an in-memory command ring: each command reaches the drive's
// rules with its data in the right direction, a held command leaves the others answered,
// task-management notices reach the trace and stop what they name, and a reset leaves a
// unit attention.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "emulator/emulated_drive.h"
#include "emulator/kernel_target/command_ring.h"
#include "emulator/kernel_target/served_drive.h"
#include "tests/kernel_target/fake_kernel_ring.h"

namespace {

using emulator::EmulatedDrive;
using emulator::Fault;
using emulator::TraceKind;
using kernel_target::CommandRing;
using kernel_target::ServedDrive;
using kernel_target_test::Answer;
using kernel_target_test::FakeKernel;

const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 96, 0};
// Puts the drive into Mode::Download, which a write needs. The fault below picks this command out
// by its first two bytes, {0xCC, 1}.
const std::vector<uint8_t> kEnter = {0xCC, 1, 1, 0, 'Z', 'D', '8', '8', 0, 0};
// The address goes into bytes 3 to 5, highest byte first: 0x30000 becomes 03 00 00. The casts drop
// anything above 24 bits.
std::vector<uint8_t> Write(uint32_t address) {
  return {0xCB, 1, 0, uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address), 0, 0, 1, 0};
}

// Serves until `count` answers have come back to the kernel (at most 5 s); all answers.
std::map<uint16_t, Answer> ServeUntil(ServedDrive& served, FakeKernel& kernel, size_t count,
                                      std::map<uint16_t, Answer> answers = {}) {
  // Running out of time is not reported here: the map just comes back short, so callers must check
  // which answers they hold.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (answers.size() < count && std::chrono::steady_clock::now() < end) {
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    // Serve runs again in each round because an answer may become ready only after the call that
    // picked its command up.
    EXPECT_TRUE(served.Serve());
    // Keyed by command id, so `count` means distinct commands. Answers passed in count as well:
    // with one handed over, a count of 2 waits for one more.
    for (const auto& a : kernel.Reap()) answers[a.first] = a.second;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return answers;
}

// Until the drive holds a command (at most 5 s).
void WaitUntilInProgress(const EmulatedDrive& drive) {
  const auto start = std::chrono::steady_clock::now();
  // The loop does not call Serve, so the caller must have served the command first. It also
  // returns silently when the 5 s are over.
  while (drive.CommandsInProgress() == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Key, ASC and ASCQ of fixed-format sense data. Byte 2 is taken whole, so a flag bit beside the
// key would fail the comparison.
std::vector<uint8_t> Sense(const Answer& a) { return {a.sense[2], a.sense[12], a.sense[13]}; }

TEST(ServedDriveTest, DataGoesBothWaysThroughTheRingsBuffers) {
  FakeKernel kernel;
  EmulatedDrive drive;
  CommandRing ring(kernel.Area(), kernel.Size());
  // Declared last and so destroyed first, while the ring, the drive and the kernel's memory still
  // exist.
  ServedDrive served(ring, drive, nullptr);
  const uint64_t reply = kernel.Buffer(96, 0);
  kernel.Command(1, kInquiry, {{reply, 40}, {reply + 40, 56}});
  kernel.Command(2, kEnter);
  // Has to follow kEnter: outside download mode the same write is refused with 05/2C/00. Its two
  // 2048-byte pieces make up the 4096 bytes.
  kernel.Command(3, Write(0x30000),
                 {{kernel.Buffer(2048, 0xB4), 2048}, {kernel.Buffer(2048, 0xB4), 2048}});
  auto answers = ServeUntil(served, kernel, 3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1].status, 0);
  EXPECT_EQ(answers[1].read_length, 96u);
  EXPECT_EQ(kernel.Area()[reply], 0x05);  // a CD-ROM, across the first buffer...
  EXPECT_EQ(std::string(reinterpret_cast<char*>(kernel.Area() + reply + 32), 4),
            "1.02");  // ...and the second
  EXPECT_EQ(answers[2].status, 0);
  EXPECT_EQ(answers[3].status, 0) << "the write's 4096 bytes went out to the drive";
}

TEST(ServedDriveTest, RefusalsComeBackWithTheDrivesSense) {
  struct Case {
    const char* name;
    std::vector<uint8_t> cdb;
    std::vector<uint8_t> sense;  // key, ASC, ASCQ
  };
  const Case cases[] = {
      {"unknown command", {0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x05, 0x20, 0x00}},
      {"write outside download mode", Write(0x30000), {0x05, 0x2C, 0x00}},
      {"no medium for READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x02, 0x3A, 0x01}},
  };
  for (const Case& c : cases) {
    // A new drive for each case, so no mode or sense carries over to the next.
    FakeKernel kernel;
    EmulatedDrive drive;
    CommandRing ring(kernel.Area(), kernel.Size());
    ServedDrive served(ring, drive, nullptr);
    kernel.Command(9, c.cdb, {{kernel.Buffer(4096, 0), 4096}});
    auto answers = ServeUntil(served, kernel, 1);
    ASSERT_EQ(answers.count(9), 1u) << c.name;
    EXPECT_EQ(answers[9].status, 2) << c.name;
    EXPECT_EQ(Sense(answers[9]), c.sense) << c.name;
  }
}

TEST(ServedDriveTest, AHeldCommandLeavesTheOthersAnsweredUntilItsAbort) {
  struct Case {
    const char* name;
    Fault::Action action;
    bool carried_out;
  };
  const Case cases[] = {
      {"held", Fault::Action::Hold, false},
      {"answers after its abort", Fault::Action::AnswerAfterAbort, true},
  };
  for (const Case& c : cases) {
    FakeKernel kernel;
    emulator::DriveConfig config;
    Fault hold;
    // Matches the enter command but not the INQUIRY, which starts with 0x12.
    hold.match = {0xCC, 1};
    hold.action = c.action;
    // Far beyond the 5 s ServeUntil waits, so a held command cannot run out by itself and pass for
    // an aborted one.
    hold.stall_ms = 60000;
    hold.after_abort_ms = 50;
    config.faults.push_back(hold);
    EmulatedDrive drive(config);
    CommandRing ring(kernel.Area(), kernel.Size());
    ServedDrive served(ring, drive, nullptr);
    kernel.Command(1, kEnter);
    kernel.Command(2, kInquiry, {{kernel.Buffer(96, 0), 96}});
    // Asks for one answer although two commands are queued: the first one back has to be the
    // INQUIRY.
    auto answers = ServeUntil(served, kernel, 1);
    ASSERT_EQ(answers.count(2), 1u) << c.name << ": the INQUIRY behind the held command";
    EXPECT_EQ(answers.count(1), 0u) << c.name;
    kernel.Notice(1, {1});
    answers = ServeUntil(served, kernel, 2, answers);
    ASSERT_EQ(answers.count(1), 1u) << c.name;
    const std::vector<uint8_t> aborted = {0x0B, 0x00, 0x00};
    if (c.carried_out) {
      EXPECT_EQ(answers[1].status, 0) << c.name;
    } else {
      EXPECT_EQ(answers[1].status, 2) << c.name;
      EXPECT_EQ(Sense(answers[1]), aborted) << c.name;
    }
    EXPECT_EQ(drive.CurrentMode() == emulator::Mode::Download, c.carried_out) << c.name;
    // Entries stand in order of arrival: 0 is the enter command, though it is answered last, 1 the
    // INQUIRY and 2 the abort notice.
    const auto trace = drive.Trace();
    ASSERT_EQ(trace.size(), 3u) << c.name;
    EXPECT_EQ(trace[2].kind, TraceKind::AbortTask) << c.name;
    EXPECT_EQ(trace[2].tasks, 1u) << c.name;
    EXPECT_EQ(trace[0].aborted, !c.carried_out) << c.name;
    EXPECT_EQ(trace[0].answered_after_abort, c.carried_out) << c.name;
  }
}

TEST(ServedDriveTest, AResetKeepsTheSessionAndLeavesTheUnitAttentionToTheTargetLayer) {
  FakeKernel kernel;
  EmulatedDrive drive;
  CommandRing ring(kernel.Area(), kernel.Size());
  ServedDrive served(ring, drive, nullptr);
  kernel.Command(1, kEnter);
  auto answers = ServeUntil(served, kernel, 1);
  // Sent after the enter command was answered, so the notice names no command to stop.
  kernel.Notice(5, {});
  kernel.Command(2, {0x00, 0, 0, 0, 0, 0});
  answers = ServeUntil(served, kernel, 2, answers);
  ASSERT_EQ(answers.size(), 2u);
  // A unit attention would show sense key 06; 02/3A/01 is what the drive says without a medium.
  EXPECT_EQ(Sense(answers[2]), (std::vector<uint8_t>{0x02, 0x3A, 0x01}))
      << "the layer has given the initiator its unit attention; the drive adds none";
  EXPECT_EQ(drive.CurrentMode(), emulator::Mode::Download) << "the download session is kept";
  EXPECT_EQ(drive.Trace()[1].kind, TraceKind::LunReset);
}

TEST(ServedDriveTest, ACommandInProgressAtAResetIsNotCarriedOut) {
  FakeKernel kernel;
  emulator::DriveConfig config;
  config.delays.mode_ms = 300;  // the enter command takes its time
  EmulatedDrive drive(config);
  CommandRing ring(kernel.Area(), kernel.Size());
  ServedDrive served(ring, drive, nullptr);
  kernel.Command(1, kEnter);
  // This one call hands the command to the drive. The wait after it makes sure that the reset
  // finds the command running, within its 300 ms.
  served.Serve();
  WaitUntilInProgress(drive);
  kernel.Notice(5, {1});
  kernel.Command(2, {0x00, 0, 0, 0, 0, 0});
  auto answers = ServeUntil(served, kernel, 2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(Sense(answers[1]), (std::vector<uint8_t>{0x0B, 0x00, 0x00}));
  EXPECT_EQ(drive.CurrentMode(), emulator::Mode::Normal);
  EXPECT_EQ(Sense(answers[2]), (std::vector<uint8_t>{0x02, 0x3A, 0x01}))
      << "the next command is carried out";
}

TEST(ServedDriveTest, StoppingEndsAHeldCommandAndAnswersIt) {
  FakeKernel kernel;
  emulator::DriveConfig config;
  Fault hold;
  hold.action = Fault::Action::Hold;
  hold.stall_ms = 3600000;
  config.faults.push_back(hold);
  EmulatedDrive drive(config);
  CommandRing ring(kernel.Area(), kernel.Size());
  ServedDrive served(ring, drive, nullptr);
  kernel.Command(1, kEnter);
  served.Serve();
  // Taken before the wait, so the limit covers both steps: if the command never gets going, the
  // wait alone uses up the 5 s and the check fails.
  const auto start = std::chrono::steady_clock::now();
  WaitUntilInProgress(drive);
  served.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // No Serve runs after Stop, so Stop itself must have put the answer on the ring.
  EXPECT_EQ(kernel.Reap().count(1), 1u);
}

}  // namespace
