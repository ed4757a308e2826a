// The flash sequence against the emulated drive. Every request passes through a recording
// send entry in front of the drive's direct entry: it logs each command with the stage the
// dialog would see while it runs and the data pointer the transport was handed. Failures
// come from the drive itself (its fault injection), as a real drive would give them.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/controls.h"
#include "common/dialog_outputs.h"
#include "common/texts.h"
#include "drive/commands.h"
#include "drive/identity.h"
#include "emulator/direct_entry.h"
#include "emulator/emulated_drive.h"
#include "firmware/container.h"
#include "firmware/flash_sequence.h"
#include "firmware/progress.h"
#include "firmware/synthetic_image.h"
#include "platform/kernel.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"

namespace {

using transport::SRB_ExecSCSICmd;

enum class Kind { Enter, Leave, Inquiry, Write, Checksum, Commit4, Commit2, Other };

const char* KindName(Kind k) {
  switch (k) {
    case Kind::Enter: return "enter";
    case Kind::Leave: return "leave";
    case Kind::Inquiry: return "inquiry";
    case Kind::Write: return "write";
    case Kind::Checksum: return "checksum";
    case Kind::Commit4: return "commit/4";
    case Kind::Commit2: return "commit/2";
    case Kind::Other: return "other";
  }
  return "?";
}

// One request, decoded from its command bytes.
struct Sent {
  Kind kind = Kind::Other;
  uint32_t value = 0;   // write: drive address; commit: mask low; checksum: the value
  uint32_t extra = 0;   // write: block count; commit: mask high
  uint32_t length = 0;  // data length
  // Only what the recording entry sees: the data pointer handed to the transport and the
  // stage while the request ran.
  const uint8_t* data = nullptr;
  int32_t stage = 0;

  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << KindName(s.kind) << " value=0x" << std::hex << s.value << " extra=0x" << s.extra
            << std::dec << " length=" << s.length << " stage=" << s.stage;
}

Sent Decode(const uint8_t* c, uint32_t length) {
  Sent s;
  s.length = length;
  if (c[0] == 0x12) {
    s.kind = Kind::Inquiry;
  } else if (c[0] == 0xCC && c[1] == 1) {
    s.kind = c[2] == 1 ? Kind::Enter : (c[2] == 0 ? Kind::Leave : Kind::Other);
  } else if (c[0] == 0xCC && c[1] == 4) {
    s.kind = Kind::Checksum;
    s.value = uint32_t{c[2]} << 8 | c[3];
  } else if (c[0] == 0xCB && c[1] == 1) {
    s.kind = Kind::Write;
    s.value = uint32_t{c[3]} << 16 | uint32_t{c[4]} << 8 | c[5];
    s.extra = c[8];
  } else if (c[0] == 0xCB && (c[1] == 4 || c[1] == 2)) {
    s.kind = c[1] == 4 ? Kind::Commit4 : Kind::Commit2;
    s.extra = uint32_t{c[2]} << 16 | uint32_t{c[3]} << 8 | c[4];
    s.value = uint32_t{c[5]} << 24 | uint32_t{c[6]} << 16 | uint32_t{c[7]} << 8 | c[8];
  }
  return s;
}

// Filled by the recording entry on the flash thread, read by the test after it.
std::vector<Sent> g_sent;

uint32_t RecordingSend(void* request) {
  const auto* b = static_cast<const SRB_ExecSCSICmd*>(request);
  // Only commands of the current drive may be sent during a flash.
  EXPECT_EQ(b->SRB_HaId, drive::CurrentAdapter);
  EXPECT_EQ(b->SRB_Target, drive::CurrentTarget);
  Sent s = Decode(b->CDBByte, b->SRB_BufLen);
  if (s.kind == Kind::Write) s.data = b->SRB_BufPointer;
  s.stage = firmware::FlashStage.load();
  g_sent.push_back(s);
  return emulator::DirectSendASPI32Command(request);
}

constexpr uint32_t kChunk = 0x8000;
constexpr int kWrites = 56;

class FlashSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }

  // A fresh drive at revision 1.02 and an image of version 1.05 in ImageBuffer.
  void Start() {
    image_ = firmware::SyntheticImage('1', '0', '5');
    const uint16_t sum = emulator::WordSum(image_.data(), image_.size());
    common::Image.ImageBuffer = image_.data();
    common::Image.ImageChecksum[0] = static_cast<uint8_t>(sum >> 8);
    common::Image.ImageChecksum[1] = static_cast<uint8_t>(sum);
    firmware::FlashSource = common::Image.ImageBuffer;

    drive::InitRevisionPattern();
    drive::CurrentAdapter = 0;
    drive::CurrentTarget = 0;
    drive_ = std::make_unique<emulator::EmulatedDrive>();
    emulator::InstallDirectEntry(drive_.get(), emulator::Completion::Later);
    transport::SendASPI32Command = RecordingSend;
    g_sent.clear();
    firmware::FlashStage.store(0);
  }

  void Stop() {
    const bool stopped = emulator::UninstallDirectEntry();
    EXPECT_TRUE(stopped);
    transport::SendASPI32Command = nullptr;
    // A completion thread that did not stop may still be using the drive: keep it then.
    if (stopped) {
      drive_.reset();
    } else {
      static_cast<void>(drive_.release());
    }
    common::Image.ImageBuffer = nullptr;
    firmware::FlashSource = nullptr;
  }

  uint16_t Checksum() const {
    return static_cast<uint16_t>(common::Image.ImageChecksum[0] << 8 |
                                 common::Image.ImageChecksum[1]);
  }

  // Everything a successful flash sends, in order, with the stage shown meanwhile.
  std::vector<Sent> FullTrace() const {
    std::vector<Sent> t;
    auto add = [&](Kind k, uint32_t value, uint32_t extra, uint32_t length, const uint8_t* data,
                   int32_t stage) {
      t.push_back({k, value, extra, length, data, stage});
    };
    add(Kind::Enter, 0, 0, 0, nullptr, 0);
    add(Kind::Inquiry, 0, 0, 48, nullptr, 0);
    for (int i = 0; i < kWrites; ++i) {
      // Straight from ImageBuffer: the transport is handed the image itself.
      add(Kind::Write, 0x30000 + i * kChunk, 8, kChunk, image_.data() + i * kChunk, 1);
    }
    add(Kind::Checksum, Checksum(), 0, 0, nullptr, 2);
    for (int bit = 3; bit <= 31; ++bit) add(Kind::Commit4, 1u << bit, 0, 0, nullptr, 3);
    for (int bit = 3; bit <= 30; ++bit) add(Kind::Commit2, 1u << bit, 0, 0, nullptr, 4);
    add(Kind::Leave, 0, 0, 0, nullptr, 5);
    return t;
  }

  // What the drive itself received, decoded the same way (without pointer and stage).
  std::vector<Sent> DriveTrace() const {
    std::vector<Sent> t;
    for (const emulator::TraceEntry& e : drive_->Trace()) t.push_back(Decode(e.cdb, e.data_length));
    return t;
  }

  static std::vector<Sent> WithoutRecording(std::vector<Sent> trace) {
    for (Sent& s : trace) {
      s.data = nullptr;
      s.stage = 0;
    }
    return trace;
  }

  // The first difference between two traces; printing whole traces of a hundred requests
  // would hide it.
  static ::testing::AssertionResult SameTrace(const std::vector<Sent>& got,
                                              const std::vector<Sent>& want) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
      if (!(got[i] == want[i])) {
        return ::testing::AssertionFailure()
               << "request " << i << " was {" << got[i] << "}, expected {" << want[i] << "}";
      }
    }
    if (got.size() != want.size()) {
      return ::testing::AssertionFailure()
             << got.size() << " requests, expected " << want.size() << "; "
             << (got.size() > want.size() ? "extra: {" : "missing: {")
             << (got.size() > want.size() ? got[want.size()] : want[got.size()]) << "}";
    }
    return ::testing::AssertionSuccess();
  }

  std::vector<uint8_t> image_;
  std::unique_ptr<emulator::EmulatedDrive> drive_;
};

TEST_F(FlashSequenceTest, SuccessfulFlashSendsTheWholeSequenceAndTheDriveRunsTheImage) {
  firmware::FlashThread(nullptr);

  EXPECT_EQ(firmware::FlashStage.load(), 6);
  const std::vector<Sent> expected = FullTrace();
  EXPECT_TRUE(SameTrace(g_sent, expected));
  EXPECT_TRUE(SameTrace(DriveTrace(), WithoutRecording(expected)));

  const emulator::Verdict v = drive_->GetVerdict();
  EXPECT_TRUE(drive_->FlashHolds(image_.data(), image_.size()));
  EXPECT_FALSE(v.flash_corrupt);
  EXPECT_EQ(v.mode, emulator::Mode::Normal);
  EXPECT_EQ(v.active, emulator::ActiveFirmware::Updated);
  EXPECT_STREQ(v.active_revision, "1.05");
}

// A drive command that fails: the nth command with this operation code and sub-code.
struct DriveFault {
  int opcode;
  int sub_code;
  uint32_t nth;
};

struct FailureCase {
  const char* name;
  DriveFault fault;
  emulator::Fault::Action action;
  bool narrow_revision;  // the image's revision suffix names another drive revision
  // Where the sequence stops: the nth request of this kind in the full sequence.
  Kind stop_kind;
  int stop_nth;
  int32_t final_stage;
  bool leave_follows;
  bool left_in_download_mode;
};

using Action = emulator::Fault::Action;
constexpr DriveFault kNoFault = {-1, -1, 0};

// name, the fault, its action, a narrowed revision, where the sequence stops (kind and nth),
// the final stage, whether the leave follows, whether the drive is left in download mode.
// clang-format off
const FailureCase kFailures[] = {
    {"enter", {0xCC, 1, 1}, Action::CheckCondition, false, Kind::Enter, 1, -1, true, false},
    {"inquiry after enter",
     {0x12, -1, 1}, Action::CheckCondition, false, Kind::Inquiry, 1, -1, true, false},
    {"revision mismatch",
     kNoFault, Action::CheckCondition, true, Kind::Inquiry, 1, -1, true, false},
    {"first write", {0xCB, 1, 1}, Action::CheckCondition, false, Kind::Write, 1, -2, true, false},
    {"tenth write", {0xCB, 1, 10}, Action::CheckCondition, false, Kind::Write, 10, -2, true, false},
    {"last write", {0xCB, 1, 56}, Action::CheckCondition, false, Kind::Write, 56, -2, true, false},
    {"checksum", {0xCC, 4, 1}, Action::CheckCondition, false, Kind::Checksum, 1, -3, true, false},
    // The drive sums what it received, which is not what the checksum promises.
    {"image corrupted in transit",
     {0xCB, 1, 20}, Action::CorruptData, false, Kind::Checksum, 1, -3, true, false},
    {"first commit of pass 1",
     {0xCB, 4, 1}, Action::CheckCondition, false, Kind::Commit4, 1, -4, true, false},
    {"last commit of pass 1",
     {0xCB, 4, 29}, Action::CheckCondition, false, Kind::Commit4, 29, -4, true, false},
    {"first commit of pass 2",
     {0xCB, 2, 1}, Action::CheckCondition, false, Kind::Commit2, 1, -5, false, true},
    {"last commit of pass 2",
     {0xCB, 2, 28}, Action::CheckCondition, false, Kind::Commit2, 28, -5, false, true},
    // The second mode command is the leave at the end.
    {"final leave", {0xCC, 1, 2}, Action::CheckCondition, false, Kind::Leave, 1, -6, false, true},
};
// clang-format on

TEST_F(FlashSequenceTest, EachFailingStepEndsWithItsCodeAndOnlyTheLeaveAfterIt) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    Stop();
    Start();
    if (c.fault.nth != 0) {
      emulator::Fault fault;
      fault.match = {c.fault.opcode, c.fault.sub_code};
      fault.occurrence = c.fault.nth;
      fault.action = c.action;
      drive_->AddFault(fault);
    }
    if (c.narrow_revision) {
      // As the loader does with a container's revision suffix: only drives at x.03.
      drive::SetRevisionPatternChar(2, '0');
      drive::SetRevisionPatternChar(3, '3');
    }

    firmware::FlashThread(nullptr);

    EXPECT_EQ(firmware::FlashStage.load(), c.final_stage);
    const std::vector<Sent> full = FullTrace();
    size_t stop = 0;
    for (int n = c.stop_nth; stop < full.size(); ++stop) {
      if (full[stop].kind == c.stop_kind && --n == 0) break;
    }
    ASSERT_LT(stop, full.size());
    std::vector<Sent> expected(full.begin(), full.begin() + stop + 1);
    if (c.leave_follows) {
      // The leave runs while the dialog still shows the stage of the failed step.
      expected.push_back({Kind::Leave, 0, 0, 0, nullptr, full[stop].stage});
    }
    EXPECT_TRUE(SameTrace(g_sent, expected));
    EXPECT_TRUE(SameTrace(DriveTrace(), WithoutRecording(expected)));
    EXPECT_EQ(drive_->CurrentMode() == emulator::Mode::Download, c.left_in_download_mode);
    EXPECT_NE(drive_->GetVerdict().active, emulator::ActiveFirmware::Updated);
  }
}

// Lengths other than the image's: a shorter last piece goes as fewer blocks, and a tail
// below one block cannot be sent, so the write fails instead of sending an empty piece
// again and again.
TEST_F(FlashSequenceTest, WriteImageSplitsIntoPiecesOfAtMostEightBlocks) {
  struct Case {
    uint32_t length;
    bool ok;
    std::vector<uint32_t> counts;
  };
  // clang-format off
  const Case cases[] = {
      // length,            ok,    blocks of each piece
      {0x8000 + 3 * 4096,   true,  {8, 3}},
      {4096,                true,  {1}},
      {0,                   true,  {}},
      {0x8000 + 4096 + 100, false, {8, 1}},
      {100,                 false, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    Stop();
    Start();
    ASSERT_EQ(drive::SetDownloadMode(1), 1);
    g_sent.clear();

    EXPECT_EQ(firmware::WriteImage(0x30000, image_.data(), c.length), c.ok);

    std::vector<Sent> expected;
    uint32_t offset = 0;
    for (uint32_t count : c.counts) {
      expected.push_back(
          {Kind::Write, 0x30000 + offset, count, count * 4096, image_.data() + offset, 0});
      offset += count * 4096;
    }
    EXPECT_TRUE(SameTrace(g_sent, expected));
  }
}

// The flash thread and the timer ticks side by side, as the dialog runs them: the ticks
// read the stage while the thread writes it, and they end exactly when the thread has
// stored its final value.
TEST_F(FlashSequenceTest, ProgressFollowsARunningFlashThreadToItsEnd) {
  transport::SendASPI32Command = emulator::DirectSendASPI32Command;
  test_support::ScriptedDialogHost host;
  test_support::ScopedDialogHost installed(&host);
  common::MessageTable = common::EnglishMessages;
  common::MainDialog = host.Handle();

  ASSERT_EQ(firmware::UpdateProgress(true), 0);
  platform::ThreadHandle thread = platform::StartThread(firmware::FlashThread, nullptr, nullptr);
  ASSERT_NE(thread, nullptr);
  int result = 0;
  for (int tick = 0; tick < 60000 && result == 0; ++tick) {
    result = firmware::UpdateProgress(false);
    if (result == 0) platform::SleepMs(1);
  }
  EXPECT_EQ(platform::WaitForThread(thread, 10000), platform::WaitResult::Signalled);
  platform::CloseThreadHandle(thread);
  common::MainDialog = nullptr;

  EXPECT_EQ(result, 1);
  EXPECT_EQ(firmware::FlashStage.load(), 6);
  EXPECT_EQ(host.Control(common::IDC_STATUS).text, "Flashing Completed");
  EXPECT_EQ(host.Control(common::IDC_PROGRESS).position, 10000);
  EXPECT_STREQ(drive_->GetVerdict().active_revision, "1.05");
}

}  // namespace
