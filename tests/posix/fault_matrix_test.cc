// The fault matrix: one whole run of the program (the real core, the SPTI simulator and its
// worker, emulated drive letters, the scripted dialog host) for every command of a flash and
// every way the drive can fail it, and the runs in a bad environment. Each case is a process
// of its own. Nothing here is particular to POSIX; the matrix runs on Linux only because its
// seven hundred process starts would take the Wine run many minutes, and the core it runs
// is the same code on both.
//
// A flash sends 117 commands to the drive: the enter command, the INQUIRY after it, 56
// writes, the checksum, 29 erase and 28 program commands and the leave command (116 vendor
// commands and the INQUIRY). Every one of them is hit by every fault kind:
// - CHECK CONDITION: the drive refuses the command;
// - device gone: the drive disappears at the command and stays away;
// - stall past the time-out. For the commands with the 5-second time-out the drive holds
//   the command for 6 seconds and then carries it out, so the command has timed out and
//   the late completion still arrives. The commit commands wait up to 20 minutes, which no
//   test can sit through; a stall of theirs ends when the drive disappears while it holds
//   the command (a second after it began), and a separate 6-second stall, which would
//   have failed any short command, must be waited out and end in success. And once more
//   through the command layer's event seam, which the product leaves at the kernel's
//   events: a wait that stands in for the 20 minutes with 2 seconds, against a stall of 3.
// Otherwise the time-outs are those of the product.
//
// What each run checks: the final FlashStage, the commands the drive received from the enter
// command on, byte for byte, whether the leave command was sent, that an unattended run
// ended by itself and an interactive one stayed open after its failure, that the transport
// still serves a request afterwards (no worker left waiting forever), and the drive's
// verdict: after a run reported as successful the drive runs the new firmware and its
// flash holds the image; it is left corrupt only when the program got past an erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/program_entry.h"
#include "common/controls.h"
#include "common/texts.h"
#include "drive/commands.h"
#include "emulator/emulated_drive.h"
#include "emulator/machine.h"
#include "firmware/container.h"
#include "firmware/flash_sequence.h"
#include "platform/devices.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "platform/storage_control.h"
#include "platform/system.h"
#include "tests/support/forwarding_drive_letters.h"
#include "tests/support/program_fixture.h"
#include "tests/support/scripted_dialog_host.h"
#include "tests/support/whole_run.h"
#include "transport/aspi.h"
#include "transport/pass_through_block.h"

namespace {

using test_support::FlashEnded;
using test_support::LogCount;
using test_support::Ready;
using test_support::ScriptedDialogHost;
using test_support::TargetDrive;
using test_support::Text;

// ---- The commands of a flash ----------------------------------------------------------

constexpr int kCommands = 117;
constexpr int kFirstWrite = 2;
constexpr int kChecksum = 58;
constexpr int kFirstErase = 59;
constexpr int kFirstProgram = 88;
constexpr int kLeave = 116;

bool IsCommit(int k) { return k >= kFirstErase && k < kLeave; }

// The command bytes of command k, as the drive must receive them (12 bytes; INQUIRY 6).
std::vector<uint8_t> ExpectedCdb(int k, uint16_t checksum) {
  std::vector<uint8_t> cdb(12, 0);
  if (k == 0 || k == kLeave) {
    cdb = {0xCC, 1, static_cast<uint8_t>(k == 0 ? 1 : 0), 0, 'Z', 'D', '8', '8', 0, 0, 0, 0};
  } else if (k == 1) {
    cdb = {0x12, 0, 0, 0, 48, 0};
  } else if (k < kChecksum) {
    const uint32_t address = 0x30000 + static_cast<uint32_t>(k - kFirstWrite) * 0x8000;
    cdb[0] = 0xCB;
    cdb[1] = 1;
    cdb[3] = static_cast<uint8_t>(address >> 16);
    cdb[4] = static_cast<uint8_t>(address >> 8);
    cdb[5] = static_cast<uint8_t>(address);
    cdb[8] = 8;
  } else if (k == kChecksum) {
    cdb[0] = 0xCC;
    cdb[1] = 4;
    cdb[2] = static_cast<uint8_t>(checksum >> 8);
    cdb[3] = static_cast<uint8_t>(checksum);
  } else {
    const bool erase = k < kFirstProgram;
    const int bit = 3 + (erase ? k - kFirstErase : k - kFirstProgram);
    const uint32_t mask = 1u << bit;
    cdb[0] = 0xCB;
    cdb[1] = erase ? 4 : 2;
    cdb[5] = static_cast<uint8_t>(mask >> 24);
    cdb[6] = static_cast<uint8_t>(mask >> 16);
    cdb[7] = static_cast<uint8_t>(mask >> 8);
    cdb[8] = static_cast<uint8_t>(mask);
  }
  return cdb;
}

std::string CommandName(int k) {
  if (k == 0) return "Enter";
  if (k == 1) return "Inquiry";
  if (k < kChecksum) return "Write" + std::to_string(k - kFirstWrite + 1);
  if (k == kChecksum) return "Checksum";
  if (k < kFirstProgram) return "Erase" + std::to_string(k - kFirstErase + 3);
  if (k < kLeave) return "Program" + std::to_string(k - kFirstProgram + 3);
  return "Leave";
}

// The FlashStage a failure of command k ends in.
int FailureStage(int k) {
  if (k <= 1) return -1;
  if (k < kChecksum) return -2;
  if (k == kChecksum) return -3;
  if (k < kFirstProgram) return -4;
  if (k < kLeave) return -5;
  return -6;
}

// ---- Fault kinds ------------------------------------------------------------------------

enum class Kind {
  CheckCondition,
  DeviceGone,
  StallPastTimeout,           // commands with the short time-out: held 6 s, then carried out
  StallUntilGone,             // commit commands: held until the drive disappears, 1 s later
  StallWithinTimeout,         // commit commands: held 6 s, which their time-out covers
  StallPastShortenedTimeout,  // commit commands: held 3 s against a commit wait of 2 s
};

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::CheckCondition: return "CheckCondition";
    case Kind::DeviceGone: return "DeviceGone";
    case Kind::StallPastTimeout: return "StallPastTimeout";
    case Kind::StallUntilGone: return "StallUntilGone";
    case Kind::StallWithinTimeout: return "StallWithinTimeout";
    case Kind::StallPastShortenedTimeout: return "StallPastShortenedTimeout";
  }
  return "?";
}

constexpr uint32_t kLongStallMs = 6000;  // past the 5000 ms time-out
constexpr uint32_t kGoneAfterStallMs = 1000;
constexpr uint32_t kShortenedCommitWaitMs = 2000;
constexpr uint32_t kStallPastShortenedMs = 3000;

// The kernel's wait, with the commit commands' 20 minutes shortened; every other wait is
// left as it is.
platform::WaitResult ShortenedCommitWait(platform::EventHandle event, uint32_t timeout_ms) {
  return platform::WaitForEvent(event, timeout_ms > 30000 ? kShortenedCommitWaitMs : timeout_ms);
}
const drive::CommandEventServices kShortenedCommitEvents = {&platform::NewAutoResetEvent,
                                                            &ShortenedCommitWait};

// The drive letters of the machine, with a fault put on the drive behind E exactly when
// the k-th command of the flash (counted from the enter command) reaches the device. The
// fault is added on the simulator's worker thread just before the command is handed on,
// so it hits that command and no other, however many commands the preparation sent.
class FaultAtCommand final : public test_support::ForwardingDriveLetters {
 public:
  FaultAtCommand(emulator::EmulatedMachine* machine, int k, Kind kind)
      : ForwardingDriveLetters(machine), machine_(machine), k_(k), kind_(kind) {}
  // Runs `action` instead of adding a fault, at the same moment.
  FaultAtCommand(emulator::EmulatedMachine* machine, int k,
                 std::function<void(emulator::EmulatedMachine*)> action)
      : ForwardingDriveLetters(machine),
        machine_(machine),
        k_(k),
        kind_(Kind::CheckCondition),
        action_(std::move(action)) {}
  ~FaultAtCommand() override { JoinHelper(); }

  platform::DeviceHandle Open(const char* name) override {
    const bool is_e = std::strcmp(name, "\\\\.\\E:") == 0;
    if (is_e && !machine_->Drive('E')->Present()) {
      // The drive has gone, but its letter's device still opens, as a volume does until
      // the system has removed it; every pass-through on it fails, and is recorded.
      return Orphan();
    }
    platform::DeviceHandle handle = ForwardingDriveLetters::Open(name);
    if (handle != platform::kInvalidDevice && is_e) {
      std::lock_guard<std::mutex> lock(mutex_);
      e_handles_.push_back(handle);
    }
    return handle;
  }

  bool Control(platform::DeviceHandle device, uint32_t code, void* in, uint32_t in_length,
               void* out, uint32_t out_length, uint32_t* returned) override {
    if (device == Orphan()) {
      if (code == platform::IOCTL_SCSI_PASS_THROUGH_DIRECT) {
        const auto* block = static_cast<const transport::PassThroughBlock*>(in);
        std::lock_guard<std::mutex> lock(mutex_);
        refused_.emplace_back(block->Spt.Cdb, block->Spt.Cdb + block->Spt.CdbLength);
      }
      *returned = 0;
      return false;
    }
    if (code == platform::IOCTL_SCSI_PASS_THROUGH_DIRECT && IsE(device) && k_ >= 0) {
      const auto* block = static_cast<const transport::PassThroughBlock*>(in);
      const uint8_t* cdb = block->Spt.Cdb;
      if (counted_ < 0 && cdb[0] == 0xCC && cdb[1] == 1 && cdb[2] == 1) counted_ = 0;
      // Before the fault nothing fails, so no pass-through is retried and the count is
      // the command's index.
      if (counted_ >= 0 && !armed_ && counted_++ == k_) {
        armed_ = true;
        Arm();
      }
    }
    return ForwardingDriveLetters::Control(device, code, in, in_length, out, out_length, returned);
  }

  void Close(platform::DeviceHandle device) override {
    if (device == Orphan()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      e_handles_.erase(std::remove(e_handles_.begin(), e_handles_.end(), device), e_handles_.end());
    }
    ForwardingDriveLetters::Close(device);
  }

  // The commands sent to E's device after the drive had gone.
  std::vector<std::vector<uint8_t>> SentAfterGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
  }

  void JoinHelper() {
    if (helper_.joinable()) helper_.join();
  }

 private:
  platform::DeviceHandle Orphan() { return reinterpret_cast<platform::DeviceHandle>(&orphan_); }

  bool IsE(platform::DeviceHandle device) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(e_handles_.begin(), e_handles_.end(), device) != e_handles_.end();
  }

  // Worker thread, before the k-th command reaches the drive.
  void Arm() {
    if (action_) {
      action_(machine_);
      return;
    }
    emulator::EmulatedDrive* drive = machine_->Drive('E');
    emulator::Fault fault;  // every command matches; the next one is hit, once
    switch (kind_) {
      case Kind::CheckCondition: fault.action = emulator::Fault::Action::CheckCondition; break;
      case Kind::DeviceGone: fault.action = emulator::Fault::Action::Disappear; break;
      case Kind::StallPastTimeout:
      case Kind::StallWithinTimeout:
        fault.action = emulator::Fault::Action::StallFor;
        fault.stall_ms = kLongStallMs;
        break;
      case Kind::StallPastShortenedTimeout:
        fault.action = emulator::Fault::Action::StallFor;
        fault.stall_ms = kStallPastShortenedMs;
        break;
      case Kind::StallUntilGone:
        fault.action = emulator::Fault::Action::Stall;
        fault.stall_ms = 60000;  // the bound of a stall nobody ends
        helper_ = std::thread([drive] {
          platform::SleepMs(kGoneAfterStallMs);
          drive->Disappear();
          drive->ReleaseStalls();
        });
        break;
    }
    drive->AddFault(fault);
  }

  emulator::EmulatedMachine* machine_;
  const int k_;
  const Kind kind_;
  std::function<void(emulator::EmulatedMachine*)> action_;
  std::mutex mutex_;
  std::vector<platform::DeviceHandle> e_handles_;
  std::vector<std::vector<uint8_t>> refused_;
  int orphan_ = 0;
  int counted_ = -1;  // worker thread only
  bool armed_ = false;
  std::thread helper_;
};

// ---- One run ----------------------------------------------------------------------------

uint16_t ImageChecksum(const std::vector<uint8_t>& image) {
  return firmware::ComputeImageChecksum(image.data(), static_cast<uint32_t>(image.size()));
}

// The commands the drive on E carried out or answered, from the enter command on.
std::vector<std::vector<uint8_t>> DeliveredFromEnter(emulator::EmulatedDrive* drive) {
  std::vector<std::vector<uint8_t>> out;
  bool started = false;
  for (const emulator::TraceEntry& e : drive->Trace()) {
    if (!started && e.cdb_length >= 3 && e.cdb[0] == 0xCC && e.cdb[1] == 1 && e.cdb[2] == 1) {
      started = true;
    }
    if (started && e.delivered) out.emplace_back(e.cdb, e.cdb + e.cdb_length);
  }
  return out;
}

// A request sent straight to the transport after the run: it must be completed, which it
// cannot be while the worker is stuck for good.
bool TransportStillServes() {
  static uint8_t reply[48];
  static transport::SRB_ExecSCSICmd block;
  std::memset(&block, 0, sizeof block);
  platform::EventHandle event = platform::NewAutoResetEvent();
  block.SRB_Cmd = transport::SC_EXEC_SCSI_CMD;
  block.SRB_Flags = transport::SRB_DIR_IN | transport::SRB_EVENT_NOTIFY;
  block.SRB_BufLen = sizeof reply;
  block.SRB_BufPointer = reply;
  block.SRB_SenseLen = 14;
  block.SRB_CDBLen = 6;
  block.CDBByte[0] = 0x12;
  block.CDBByte[4] = sizeof reply;
  block.SRB_PostProc = event;
  if (!transport::SendASPI32Command) return false;
  const uint32_t sent = transport::SendASPI32Command(&block);
  bool completed = sent != transport::SS_PENDING;
  if (!completed) {
    // Long enough for a stalled command ahead of it to run out.
    completed = platform::WaitForEvent(event, 15000) == platform::WaitResult::Signalled;
  }
  if (completed) platform::CloseEvent(event);
  return completed && block.SRB_Status != transport::SS_PENDING;
}

// The whole-run fixture with drive E a target drive at 1.02 and the faults put on it.
class WholeRun : public test_support::WholeRunTest {
 protected:
  void SetUp() override {
    WholeRunTest::SetUp();
    w().machine_config.Letter('E') = TargetDrive();
  }
  void TearDown() override {
    if (faults_) faults_->JoinHelper();
    WholeRunTest::TearDown();
  }

  // Runs the program on this thread, which becomes the dialog's thread. A fault at
  // command k of the flash when k >= 0.
  void Run(const std::string& arguments, int k = -1, Kind kind = Kind::CheckCondition) {
    BuildMachine();
    RunWith(arguments, std::make_unique<FaultAtCommand>(w().machine.get(), k, kind));
  }
  void RunWith(const std::string& arguments, std::unique_ptr<FaultAtCommand> letters) {
    faults_ = letters.get();
    w().letters = std::move(letters);
    WholeRunTest::Run(arguments);
  }
  // The devices of the run, in front of the machine.
  FaultAtCommand& Faults() { return *faults_; }

  // Polls `condition` for at most `timeout_ms`.
  static bool Eventually(const std::function<bool()>& condition, uint32_t timeout_ms) {
    const uint64_t start = platform::MonotonicMs();
    while (!condition()) {
      if (platform::MonotonicMs() - start > timeout_ms) return false;
      platform::SleepMs(5);
    }
    return true;
  }

 private:
  FaultAtCommand* faults_ = nullptr;  // owned by the world, which outlives the workers
};

// ---- The matrix ---------------------------------------------------------------------------

struct MatrixCase {
  int k;
  Kind kind;
  bool interactive;
};

std::vector<MatrixCase> MatrixCases() {
  std::vector<MatrixCase> cases;
  for (int k = 0; k < kCommands; ++k) {
    cases.push_back({k, Kind::CheckCondition, false});
    cases.push_back({k, Kind::CheckCondition, true});
    cases.push_back({k, Kind::DeviceGone, false});
    if (IsCommit(k)) {
      cases.push_back({k, Kind::StallUntilGone, false});
      cases.push_back({k, Kind::StallWithinTimeout, false});
      cases.push_back({k, Kind::StallPastShortenedTimeout, false});
    } else {
      cases.push_back({k, Kind::StallPastTimeout, false});
    }
  }
  return cases;
}

class FaultMatrixTest : public WholeRun, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(FaultMatrixTest, EndsAtTheFailedCommandAndNeverBricksBehindASuccess) {
  const MatrixCase& c = GetParam();
  if (c.kind == Kind::StallPastShortenedTimeout) {
    drive::InstallCommandEventServices(&kShortenedCommitEvents);
  }
  bool open_after_flash = false;
  std::string status_after_flash;
  size_t boxes_after_flash = 0;
  if (c.interactive) {
    // Accept the warning; then, once the flash has ended, look and close the dialog.
    w().host.AnswerBoxes({platform::IDYES});
    w().host.When(Ready, [](ScriptedDialogHost& h) { h.Click(common::IDC_FLASH); });
    w().host.When(FlashEnded, [&](ScriptedDialogHost& h) {
      open_after_flash = h.Running();
      status_after_flash = h.Control(common::IDC_STATUS).text;
      boxes_after_flash = h.Boxes().size();
      h.PressClose();
    });
  }
  Run(c.interactive ? "" : "/au", c.k, c.kind);
  emulator::EmulatedDrive* drive = w().machine->Drive('E');

  const bool succeeds = c.kind == Kind::StallWithinTimeout;
  const int stage = succeeds ? 6 : FailureStage(c.k);
  EXPECT_EQ(firmware::FlashStage.load(), stage);

  // The commands the drive received, in order and byte for byte.
  std::vector<int> expected;
  const bool reached = c.kind == Kind::CheckCondition || c.kind == Kind::StallPastTimeout ||
                       c.kind == Kind::StallPastShortenedTimeout;
  const int last = succeeds ? kLeave : (reached ? c.k : c.k - 1);
  for (int i = 0; i <= last; ++i) expected.push_back(i);
  const bool leave_sent = !succeeds && stage >= -4;  // stages -5 and -6 send none after
  const bool leave_arrives =
      leave_sent && c.kind != Kind::DeviceGone && c.kind != Kind::StallUntilGone;
  if (leave_arrives) expected.push_back(kLeave);
  std::vector<std::vector<uint8_t>> delivered = DeliveredFromEnter(drive);
  if (succeeds && delivered.size() == expected.size() + 1 && delivered.back()[0] == 0x12) {
    delivered.pop_back();  // the revision re-read after a success
  }
  ASSERT_EQ(delivered.size(), expected.size());
  const uint16_t checksum = ImageChecksum(w().image);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(delivered[i], ExpectedCdb(expected[i], checksum))
        << "command " << i << ", expected " << CommandName(expected[i]);
  }
  // Where the drive was gone, what the program still sent to its letter: the leave
  // command after the failures that call for it, and nothing else of the flash.
  if (c.kind == Kind::DeviceGone || c.kind == Kind::StallUntilGone) {
    const auto sent = Faults().SentAfterGone();
    const auto leave = ExpectedCdb(kLeave, checksum);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), leave) > 0, leave_sent || c.k == kLeave);
    for (const auto& cdb : sent) {
      EXPECT_TRUE(cdb == leave || cdb == ExpectedCdb(c.k, checksum)) << "sent after the failure";
    }
  }

  // An unattended run ends by itself; an interactive one stays open with its failure.
  if (c.interactive) {
    EXPECT_TRUE(open_after_flash);
    EXPECT_EQ(status_after_flash, Text(common::Message(3)));
    EXPECT_EQ(boxes_after_flash, 1u);  // the warning only: a failure shows no box
  } else {
    EXPECT_EQ(LogCount(w().host, "FinishDialog 0") + LogCount(w().host, "FinishDialog 1") +
                  LogCount(w().host, "FinishDialog 2"),
              1);
  }
  ExpectEndedByItself();
  EXPECT_EQ(w().system.Restarts(), 0);

  // Nothing is left waiting for good.
  EXPECT_TRUE(TransportStillServes());
  EXPECT_TRUE(Eventually([drive] { return drive->CommandsInProgress() == 0; }, 15000));

  // The drive's verdict.
  const emulator::Verdict verdict = drive->GetVerdict();
  if (succeeds) {
    EXPECT_EQ(verdict.active, emulator::ActiveFirmware::Updated);
    EXPECT_STREQ(verdict.active_revision, "1.05");
    EXPECT_FALSE(verdict.flash_corrupt);
    EXPECT_TRUE(drive->FlashHolds(w().image.data(), w().image.size()));
  } else {
    // The flash is damaged only when an erase of an image block was carried out and the
    // program pass did not finish. A command the drive carries out after its time-out
    // counts as carried out: a late first erase damages the flash, a late last program
    // command completes it.
    const bool carried_out_late =
        c.kind == Kind::StallPastTimeout || c.kind == Kind::StallPastShortenedTimeout;
    const int carried_out = carried_out_late ? c.k : c.k - 1;  // the last command done
    const bool erased = carried_out >= kFirstErase && carried_out < kLeave - 1;
    EXPECT_EQ(verdict.flash_corrupt, erased);
    if (!erased) {
      EXPECT_NE(verdict.active, emulator::ActiveFirmware::Recovery);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FaultMatrixTest, ::testing::ValuesIn(MatrixCases()),
                         [](const auto& case_info) {
                           return CommandName(case_info.param.k) + "_" +
                                  KindName(case_info.param.kind) +
                                  (case_info.param.interactive ? "_Interactive" : "_Unattended");
                         });

// ---- Bad environment ----------------------------------------------------------------------

// A letter whose handle refuses pass-throughs in a row at the 10th write: the transport
// tries each request three times and reopens the letter, so two refusals are absorbed and
// three fail that write (and only it: the leave command after it reaches the drive).
struct RefusalCase {
  const char* name;
  uint32_t refusals;
  int stage;
};

class PassThroughRefusalTest : public WholeRun,
                               public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PassThroughRefusalTest, ThreeRefusalsFailTheCommandAndTheLetterIsReopened) {
  const RefusalCase& c = GetParam();
  BuildMachine();
  const uint32_t refusals = c.refusals;
  const uint32_t opens_before = w().machine->Stats('E').opens;
  // The 10th write is command 11, counted from the enter command.
  RunWith("/au", std::make_unique<FaultAtCommand>(w().machine.get(), kFirstWrite + 9,
                                                  [refusals](emulator::EmulatedMachine* m) {
                                                    m->FailPassThroughs('E', refusals);
                                                  }));

  ExpectEndedByItself();
  EXPECT_EQ(firmware::FlashStage.load(), c.stage);
  emulator::EmulatedDrive* drive = w().machine->Drive('E');
  auto delivered = DeliveredFromEnter(drive);
  if (c.stage == 6 && !delivered.empty() && delivered.back()[0] == 0x12) {
    delivered.pop_back();  // the revision re-read after a success
  }
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back(), ExpectedCdb(kLeave, 0)) << "the leave command arrived last";
  if (c.stage == 6) {
    EXPECT_EQ(delivered.size(), static_cast<size_t>(kCommands));
    EXPECT_TRUE(drive->FlashHolds(w().image.data(), w().image.size()));
  } else {
    // Enter, INQUIRY, 9 writes, the leave: the refused write never reached the drive, and
    // the letter was opened again for the leave command.
    EXPECT_EQ(delivered.size(), 12u);
    EXPECT_GT(w().machine->Stats('E').opens, opens_before + 1);
    EXPECT_FALSE(drive->GetVerdict().flash_corrupt);
  }
}

const RefusalCase kRefusalCases[] = {
    {"TwoRefusalsAreRetried", 2, 6},
    {"ThreeRefusalsFailTheWrite", 3, -2},
};

INSTANTIATE_TEST_SUITE_P(BadEnvironment, PassThroughRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The image is read once, when the dialog opens: what happens to the program's file after
// that does not reach the drive.
struct FileChangeCase {
  const char* name;
  void (*change)(const std::string& path);
};

const FileChangeCase kFileChanges[] = {
    {"Truncated", [](const std::string& path) { std::filesystem::resize_file(path, 100); }},
    {"Removed", [](const std::string& path) { std::filesystem::remove(path); }},
    {"ReplacedByAnotherImage",
     [](const std::string& path) {
       const std::string other =
           test_support::WriteProgramFile(test_support::MakeFirmwareImage('1', '0', '7'), "??");
       std::filesystem::rename(other, path);
     }},
};

class ImageFileChangeTest : public WholeRun,
                            public ::testing::WithParamInterface<FileChangeCase> {};

TEST_P(ImageFileChangeTest, FlashesTheImageReadAtTheStart) {
  const FileChangeCase& c = GetParam();
  w().program_path = test_support::WriteProgramFile(w().image, "??");
  const std::string path = w().program_path;
  w().host.AnswerBoxes({platform::IDYES, platform::IDCANCEL});  // decline the restart
  w().host.When(Ready, [&](ScriptedDialogHost& h) {
    c.change(path);
    h.Click(common::IDC_FLASH);
  });
  w().host.When(FlashEnded, [](ScriptedDialogHost& h) { h.PressClose(); });
  Run("");

  ExpectEndedByItself();
  EXPECT_EQ(firmware::FlashStage.load(), 6);
  emulator::EmulatedDrive* drive = w().machine->Drive('E');
  EXPECT_TRUE(drive->FlashHolds(w().image.data(), w().image.size()));
  EXPECT_STREQ(drive->GetVerdict().active_revision, "1.05");
}

INSTANTIATE_TEST_SUITE_P(BadEnvironment, ImageFileChangeTest, ::testing::ValuesIn(kFileChanges),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// The program's own path: a read-only file is all the loader needs; a path that names no
// file ends the run with message 5 and nothing sent to the drive.
TEST_F(WholeRun, ReadOnlyProgramFileLoads) {
  w().program_path = test_support::WriteProgramFile(w().image, "??");
  std::filesystem::permissions(w().program_path, std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
  Run("/au");
  ExpectEndedByItself();
  EXPECT_EQ(firmware::FlashStage.load(), 6);
  EXPECT_TRUE(w().machine->Drive('E')->FlashHolds(w().image.data(), w().image.size()));
}

TEST_F(WholeRun, MissingProgramFileEndsWithMessageFive) {
  w().program_path = (std::filesystem::temp_directory_path() / "odflash-no-such-file.exe").string();
  Run("/au");
  ExpectEndedByItself();
  const auto boxes = w().host.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, Text(common::Message(5)));
  EXPECT_TRUE(DeliveredFromEnter(w().machine->Drive('E')).empty());
  EXPECT_EQ(firmware::FlashStage.load(), 0);
}

// A default language the system has no table for gets the English texts and template.
TEST_F(WholeRun, UnknownLanguageRunsInEnglish) {
  w().system.language = 0x0419;
  Run("/au");
  ExpectEndedByItself();
  EXPECT_EQ(w().host.Log().front(), "RunModal MAINDIALOGE");
  EXPECT_EQ(common::MessageTable, common::EnglishMessages);
  EXPECT_EQ(w().host.Control(common::IDC_STATUS).text, Text(common::EnglishMessages[2]));
  EXPECT_EQ(firmware::FlashStage.load(), 6);
}

}  // namespace
