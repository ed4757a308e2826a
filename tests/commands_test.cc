// The drive command set: what each command puts into its request block, how it waits, and
// how it behaves against the emulated drive with both completion styles of a back end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/controls.h"
#include "drive/commands.h"
#include "emulator/direct_entry.h"
#include "emulator/emulated_drive.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"

namespace {

using transport::SRB_ExecSCSICmd;

// ---- Recording fakes ---------------------------------------------------------------------

std::vector<SRB_ExecSCSICmd> g_sent;             // each block as it was handed to the entry
std::vector<uint32_t> g_waits;                   // time-out of every wait that was not a look
std::function<void(SRB_ExecSCSICmd*)> g_answer;  // fills in the results of a recorded block

// Completes like an ASPI library that signals before the caller even waits.
uint32_t RecordAndSignal(void* block) {
  auto* srb = static_cast<SRB_ExecSCSICmd*>(block);
  g_sent.push_back(*srb);
  srb->SRB_Status = transport::SS_COMP;
  if (g_answer) g_answer(srb);
  platform::SignalEvent(static_cast<platform::EventHandle>(srb->SRB_PostProc));
  return transport::SS_PENDING;
}

platform::WaitResult RecordingWait(platform::EventHandle event, uint32_t timeout_ms) {
  if (timeout_ms != 0) g_waits.push_back(timeout_ms);
  return platform::WaitForEvent(event, timeout_ms);
}

// Waits at most 100 ms, whatever the command asks: the time-out of a test drive that
// answers late arrives at once.
platform::WaitResult ShortWait(platform::EventHandle event, uint32_t timeout_ms) {
  if (timeout_ms != 0) g_waits.push_back(timeout_ms);
  return platform::WaitForEvent(event, timeout_ms < 100 ? timeout_ms : 100);
}

// As ShortWait, but the first wait with a time-out begins only once the drive is carrying
// a command out (at most 5 s later), so that the request the drive holds is never still
// waiting in the entry's queue when its wait runs out, however busy the machine is.
emulator::EmulatedDrive* g_holding = nullptr;  // the test's thread only

platform::WaitResult WaitWhileTheDriveHolds(platform::EventHandle event, uint32_t timeout_ms) {
  if (timeout_ms != 0 && g_holding) {
    for (int i = 0; i < 5000 && g_holding->CommandsInProgress() == 0; ++i) platform::SleepMs(1);
    g_holding = nullptr;
  }
  return ShortWait(event, timeout_ms);
}

platform::EventHandle NoEvent() { return nullptr; }

const drive::CommandEventServices kRecordingEvents = {&platform::NewAutoResetEvent, &RecordingWait};
const drive::CommandEventServices kShortEvents = {&platform::NewAutoResetEvent, &ShortWait};
const drive::CommandEventServices kHoldingEvents = {&platform::NewAutoResetEvent,
                                                    &WaitWhileTheDriveHolds};
const drive::CommandEventServices kFailingEvents = {&NoEvent, &RecordingWait};

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sent.clear();
    g_waits.clear();
    g_answer = nullptr;
    g_holding = nullptr;
    drive::InstallCommandEventServices(&kRecordingEvents);
  }
  void TearDown() override {
    const bool stopped = emulator::UninstallDirectEntry();
    EXPECT_TRUE(stopped);
    // A completion thread that did not stop may still be using the drive: keep it then.
    if (!stopped) static_cast<void>(target_.release());
    drive::InstallCommandEventServices(nullptr);
    transport::SendASPI32Command = nullptr;
  }

  // An emulated drive behind the direct entry; it outlives the entry's installation.
  emulator::EmulatedDrive& Install(const emulator::DriveConfig& config,
                                   emulator::Completion completion,
                                   const emulator::DirectEntryLayout& layout = {}) {
    target_ = std::make_unique<emulator::EmulatedDrive>(config);
    emulator::InstallDirectEntry(target_.get(), completion, layout);
    return *target_;
  }

 private:
  std::unique_ptr<emulator::EmulatedDrive> target_;
};

// ---- What every command sends -------------------------------------------------------------

struct CommandCase {
  const char* name;
  std::function<int()> run;
  uint8_t adapter, target;
  uint8_t cdb_length;
  std::vector<uint8_t> cdb;  // all 16 CDBByte bytes are compared; missing ones are zero
  uint8_t flags;
  uint32_t buffer_length;
  const uint8_t* buffer;
  uint8_t sense_length;
  uint32_t timeout_ms;
};

const uint8_t kChunk[8 * 4096] = {0x5A};

TEST_F(CommandsTest, EveryCommandFillsItsBlockAsTheTablesSay) {
  transport::SendASPI32Command = &RecordAndSignal;
  drive::CurrentAdapter = 2;
  drive::CurrentTarget = 3;
  // name, call, then the block: adapter, target, CDB length, CDB, flags, buffer length,
  // buffer, sense length, and the command's time-out.
  // clang-format off
  const CommandCase cases[] = {
      {"InquireDrive", [] { return drive::InquireDrive(5, 6); },
       5, 6, 6, {0x12, 0, 0, 0, 48, 0}, 0x48, 48, drive::InquiryData, 16, 5000},
      {"InquireCurrentDrive", [] { return drive::InquireCurrentDrive(); },
       2, 3, 6, {0x12, 0, 0, 0, 48, 0}, 0x48, 48, drive::InquiryData, 16, 5000},
      {"WriteFirmwareChunk first", [] { return drive::WriteFirmwareChunk(0x30000, 8, kChunk); },
       2, 3, 12, {0xCB, 1, 0, 0x03, 0x00, 0x00, 0, 0, 8}, 0x50, 32768, kChunk, 16, 5000},
      {"WriteFirmwareChunk last", [] { return drive::WriteFirmwareChunk(0x1EF000, 1, kChunk); },
       2, 3, 12, {0xCB, 1, 0, 0x1E, 0xF0, 0x00, 0, 0, 1}, 0x50, 4096, kChunk, 16, 5000},
      {"WriteFirmwareChunk high address bits",
       [] { return drive::WriteFirmwareChunk(0x7F123456, 2, kChunk); },
       2, 3, 12, {0xCB, 1, 0, 0x12, 0x34, 0x56, 0, 0, 2}, 0x50, 8192, kChunk, 16, 5000},
      {"CommitFlashBlocks block 3", [] { return drive::CommitFlashBlocks(4, 0, 1u << 3); },
       2, 3, 12, {0xCB, 4, 0, 0, 0, 0, 0, 0, 0x08}, 0x40, 0, nullptr, 16, 1200000},
      {"CommitFlashBlocks block 31", [] { return drive::CommitFlashBlocks(2, 0, 1u << 31); },
       2, 3, 12, {0xCB, 2, 0, 0, 0, 0x80, 0, 0, 0}, 0x40, 0, nullptr, 16, 1200000},
      {"CommitFlashBlocks whole mask",
       [] { return drive::CommitFlashBlocks(4, 0xFF123456, 0x89ABCDEF); },
       2, 3, 12, {0xCB, 4, 0x12, 0x34, 0x56, 0x89, 0xAB, 0xCD, 0xEF},
       0x40, 0, nullptr, 16, 1200000},
      {"SetDownloadMode enter", [] { return drive::SetDownloadMode(1); },
       2, 3, 12, {0xCC, 1, 1, 0, 'Z', 'D', '8', '8'}, 0x40, 0, nullptr, 16, 5000},
      {"SetDownloadMode leave", [] { return drive::SetDownloadMode(0); },
       2, 3, 12, {0xCC, 1, 0, 0, 'Z', 'D', '8', '8'}, 0x40, 0, nullptr, 16, 5000},
      {"SendImageChecksum", [] { return drive::SendImageChecksum(0xBEEF); },
       2, 3, 12, {0xCC, 4, 0xBE, 0xEF}, 0x40, 0, nullptr, 16, 5000},
      {"EjectMedium", [] { return drive::EjectMedium(); },
       2, 3, 12, {0x1B, 0, 0, 0, 2, 0}, 0x40, 0, nullptr, 16, 30000},
      {"GetEventStatus", [] { return drive::GetEventStatus(); },
       2, 3, 12, {0x4A, 1, 0, 0, 0x50, 0, 0, 0, 8, 0}, 0x48, 8, drive::EventStatusData, 0, 5000},
  };
  // clang-format on
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_sent.clear();
    g_waits.clear();
    EXPECT_EQ(c.run(), 1);
    ASSERT_EQ(g_sent.size(), 1u);
    const SRB_ExecSCSICmd& b = g_sent[0];
    EXPECT_EQ(b.SRB_Cmd, transport::SC_EXEC_SCSI_CMD);
    EXPECT_EQ(b.SRB_Status, 0);
    EXPECT_EQ(b.SRB_HaId, c.adapter);
    EXPECT_EQ(b.SRB_Target, c.target);
    EXPECT_EQ(b.SRB_Lun, 0);
    EXPECT_EQ(b.SRB_Flags, c.flags);
    EXPECT_EQ(+b.SRB_BufLen, c.buffer_length);
    EXPECT_EQ(+b.SRB_BufPointer, c.buffer);
    EXPECT_EQ(b.SRB_SenseLen, c.sense_length);
    EXPECT_EQ(b.SRB_CDBLen, c.cdb_length);
    EXPECT_NE(+b.SRB_PostProc, nullptr);
    EXPECT_EQ(b.SRB_Hdr_Rsvd | b.SRB_Rsvd1 | b.SRB_Rsvd2 | b.SRB_HaStat | b.SRB_TargStat, 0u);
    std::vector<uint8_t> cdb = c.cdb;
    cdb.resize(16, 0);
    EXPECT_EQ(std::vector<uint8_t>(b.CDBByte, b.CDBByte + 16), cdb);
    const uint8_t zeros[20] = {};
    EXPECT_EQ(std::memcmp(b.SRB_Rsvd3, zeros, sizeof(b.SRB_Rsvd3)), 0);
    EXPECT_EQ(std::memcmp(b.SenseArea, zeros, sizeof(b.SenseArea)), 0);
    EXPECT_EQ(g_waits, std::vector<uint32_t>{c.timeout_ms});
  }
}

// ---- How the send entry's answer decides the result ----------------------------------------

TEST_F(CommandsTest, EntryResultAndFinalStatusDecideTheOutcome) {
  struct Case {
    const char* name;
    uint8_t returned;  // what the send entry returns; SS_PENDING: the request ends later
    uint8_t status;    // the block's status once the request has ended
    int result;
    size_t waits;
  };
  // clang-format off
  const Case cases[] = {
      {"completed in the call",   transport::SS_COMP,       transport::SS_COMP,       1, 0},
      {"refused in the call",     transport::SS_INVALID_HA, transport::SS_INVALID_HA, 0, 0},
      {"pending, then completed", transport::SS_PENDING,    transport::SS_COMP,       1, 1},
      {"pending, then failed",    transport::SS_PENDING,    transport::SS_ERR,        0, 1},
  };
  // clang-format on
  static Case current;
  transport::SendASPI32Command = [](void* b) -> uint32_t {
    auto* srb = static_cast<SRB_ExecSCSICmd*>(b);
    srb->SRB_Status = current.status;
    if (current.returned == transport::SS_PENDING) {
      platform::SignalEvent(static_cast<platform::EventHandle>(srb->SRB_PostProc));
    }
    return current.returned;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_waits.clear();
    current = c;
    EXPECT_EQ(drive::SetDownloadMode(1), c.result);
    EXPECT_EQ(g_waits.size(), c.waits);
  }
}

TEST_F(CommandsTest, NothingIsSentWithoutAnInstalledEntry) {
  transport::SendASPI32Command = nullptr;
  EXPECT_EQ(drive::InquireDrive(0, 0), 0);
  EXPECT_TRUE(g_waits.empty());
}

TEST_F(CommandsTest, EventCreationFailureShowsTheStatusTextAndSendsNothing) {
  test_support::ScriptedDialogHost host;
  platform::InstallDialogHost(&host);
  transport::SendASPI32Command = &RecordAndSignal;
  drive::InstallCommandEventServices(&kFailingEvents);
  EXPECT_EQ(drive::EjectMedium(), 0);
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(host.Control(common::IDC_STATUS).text, "Create Event Fail");
  platform::InstallDialogHost(nullptr);
}

// ---- Against the emulated drive, completed in the call and from another thread -------------

class EmulatedCommandsTest : public CommandsTest,
                             public ::testing::WithParamInterface<emulator::Completion> {};

TEST_P(EmulatedCommandsTest, CommandsReachTheDriveAndReadItsReplies) {
  emulator::DriveConfig config;
  config.medium_present = true;
  emulator::EmulatedDrive& target = Install(config, GetParam());

  ASSERT_EQ(drive::InquireDrive(0, 0), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(drive::InquiryData) + 8, 28),
            "ZANTHOR DVD-RW ZD-8800  1.02");
  EXPECT_EQ(drive::InquireDrive(0, 1), 0);  // no such target

  EXPECT_EQ(drive::IsMediumPresentOrBusy(), 1);
  EXPECT_EQ(drive::EjectMedium(), 1);
  EXPECT_EQ(drive::IsMediumPresentOrBusy(), 0);

  // A whole flash as the flash sequence sends it.
  const std::vector<uint8_t> image = emulator::BuildFirmwareImage('1', '0', '5');
  ASSERT_EQ(drive::SetDownloadMode(1), 1);
  for (uint32_t offset = 0; offset < image.size(); offset += 0x8000) {
    ASSERT_EQ(drive::WriteFirmwareChunk(0x30000 + offset, 8, image.data() + offset), 1);
  }
  ASSERT_EQ(drive::SendImageChecksum(emulator::WordSum(image.data(), image.size())), 1);
  for (int bit = 3; bit <= 31; ++bit) ASSERT_EQ(drive::CommitFlashBlocks(4, 0, 1u << bit), 1);
  for (int bit = 3; bit <= 30; ++bit) ASSERT_EQ(drive::CommitFlashBlocks(2, 0, 1u << bit), 1);
  ASSERT_EQ(drive::SetDownloadMode(0), 1);
  ASSERT_EQ(drive::InquireCurrentDrive(), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(drive::InquiryData) + 32, 4), "1.05");
  EXPECT_TRUE(target.FlashHolds(image.data(), image.size()));

  // Failures of the drive and of the delivery both count as failure.
  target.AddFault({{0xCC, 4}, 1, 1, emulator::Fault::Action::CheckCondition});
  EXPECT_EQ(drive::SendImageChecksum(0), 0);
  target.Disappear();
  EXPECT_EQ(drive::InquireCurrentDrive(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothCompletions, EmulatedCommandsTest,
                         ::testing::Values(emulator::Completion::Inline,
                                           emulator::Completion::Later),
                         [](const ::testing::TestParamInfo<emulator::Completion>& case_info) {
                           return case_info.param == emulator::Completion::Inline ? "Inline"
                                                                                  : "Later";
                         });

// ---- A request that completes after its wait ran out ----------------------------------------

TEST_F(CommandsTest, LateCompletionNeverMeetsAClosedEventOrARefilledBlock) {
  drive::InstallCommandEventServices(&kHoldingEvents);
  emulator::EmulatedDrive& target = Install({}, emulator::Completion::Later);
  target.AddFault({{0x12}, 1, 1, emulator::Fault::Action::Stall});
  g_holding = &target;

  std::memset(drive::InquiryData, 0, sizeof(drive::InquiryData));
  EXPECT_EQ(drive::InquireDrive(0, 0), 0);  // the wait ran out
  const uint32_t sent = emulator::DirectEntryRequests();
  // While the drive still holds the request, the command refuses to run again: its block,
  // event and reply buffer still belong to the transport.
  EXPECT_EQ(drive::InquireDrive(0, 0), 0);
  EXPECT_EQ(emulator::DirectEntryRequests(), sent);

  // The drive answers late: it writes the reply and sets the event, which is still open.
  target.ReleaseStalls();
  ASSERT_TRUE(emulator::DrainDirectEntry(5000));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(drive::InquiryData) + 8, 7), "ZANTHOR");

  // Then the command is free again.
  std::memset(drive::InquiryData, 0, sizeof(drive::InquiryData));
  EXPECT_EQ(drive::InquireDrive(0, 0), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(drive::InquiryData) + 32, 4), "1.02");
  int inquiries = 0;
  for (const emulator::TraceEntry& t : target.Trace()) inquiries += t.cdb[0] == 0x12;
  EXPECT_EQ(inquiries, 2);
}

// The time-out asks the transport to abort the request; once the transport has withdrawn
// it, the block and the event are the command's again and the next call goes out at once,
// without a wait for the old request.
struct WithdrawnCase {
  const char* name;
  emulator::DirectEntryLayout layout;
  // Sends the request that times out on `block`, returns the command's result.
  std::function<int(emulator::EmulatedDrive&, SRB_ExecSCSICmd&)> time_out;
  size_t carried_out;  // commands the drive has received by then: not the withdrawn one
};

// A drive that answers TEST UNIT READY with GOOD.
emulator::DriveConfig WithMedium() {
  emulator::DriveConfig config;
  config.medium_present = true;
  return config;
}

// A test unit ready of the command layer's own kind, to the given target.
drive::DriveRequest TestUnitReady(uint8_t target) {
  drive::DriveRequest request{};
  request.target = target;
  request.flags = transport::SRB_EVENT_NOTIFY;
  request.cdb_length = 6;
  return request;
}

TEST_F(CommandsTest, ATimedOutRequestThatTheTransportWithdrawsFreesItsBlockAtOnce) {
  emulator::DirectEntryLayout hung_target;
  hung_target.hung_adapter = 0;
  hung_target.hung_target = 1;
  const WithdrawnCase cases[] = {
      {"a target that never answers", hung_target,
       [](emulator::EmulatedDrive&, SRB_ExecSCSICmd& block) {
         return drive::SendDriveCommand(&block, TestUnitReady(1), 50);
       },
       0},
      {"a request still queued behind one the drive holds",
       {},
       [](emulator::EmulatedDrive& target, SRB_ExecSCSICmd& block) {
         // The drive holds the first request, so the second one waits in the queue.
         target.AddFault({{0x00}, 1, 1, emulator::Fault::Action::Stall});
         static SRB_ExecSCSICmd held;
         EXPECT_EQ(drive::SendDriveCommand(&held, TestUnitReady(0), 50), 0);
         const int result = drive::SendDriveCommand(&block, TestUnitReady(0), 50);
         target.ReleaseStalls();
         EXPECT_TRUE(emulator::DrainDirectEntry(5000));
         return result;
       },
       1},
  };
  for (const WithdrawnCase& c : cases) {
    SCOPED_TRACE(c.name);
    drive::InstallCommandEventServices(&kShortEvents);
    g_waits.clear();
    emulator::EmulatedDrive& target = Install(WithMedium(), emulator::Completion::Later, c.layout);
    static SRB_ExecSCSICmd block;
    EXPECT_EQ(c.time_out(target, block), 0);
    EXPECT_EQ(emulator::DirectEntryWithdrawn(), 1u);
    EXPECT_EQ(emulator::DirectEntryHeldRequests(), 0u);
    EXPECT_EQ(drive::IsRequestOutstanding(&block), 0);
    // The withdrawn request was never written back nor carried out.
    EXPECT_EQ(block.SRB_Status, transport::SS_PENDING);
    const size_t carried_out = target.TraceSize();
    EXPECT_EQ(carried_out, c.carried_out);

    // The same block goes out again with one wait of its own, and completes.
    const size_t waits = g_waits.size();
    EXPECT_EQ(drive::SendDriveCommand(&block, TestUnitReady(0), 5000), 1);
    EXPECT_EQ(g_waits.size(), waits + 1);
    EXPECT_EQ(target.TraceSize(), carried_out + 1);
    EXPECT_TRUE(emulator::UninstallDirectEntry());
  }
}

// A transport that does not let go of the request keeps the block reserved: one that has
// no abort to offer, and one whose drive is carrying the request out.
uint32_t EntryWithoutAbort(void* block) {
  if (static_cast<SRB_ExecSCSICmd*>(block)->SRB_Cmd == transport::SC_ABORT_SRB) {
    static_cast<SRB_ExecSCSICmd*>(block)->SRB_Status = transport::SS_INVALID_SRB;
    return transport::SS_INVALID_SRB;
  }
  return emulator::DirectSendASPI32Command(block);
}

TEST_F(CommandsTest, ATimedOutRequestTheTransportHoldsOnToKeepsItsBlock) {
  const struct {
    const char* name;
    emulator::DirectEntryLayout layout;
    bool knows_abort;
  } cases[] = {
      {"the drive carries the request out", {}, true},
      {"the transport has no abort", {1, 0, 0, 0, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    drive::InstallCommandEventServices(&kHoldingEvents);
    emulator::EmulatedDrive& target = Install(WithMedium(), emulator::Completion::Later, c.layout);
    target.AddFault({{0x00}, 1, 1, emulator::Fault::Action::Stall});
    g_holding = c.knows_abort ? &target : nullptr;  // the other target never reaches it
    if (!c.knows_abort) transport::SendASPI32Command = &EntryWithoutAbort;
    static SRB_ExecSCSICmd block;
    EXPECT_EQ(drive::SendDriveCommand(&block, TestUnitReady(c.knows_abort ? 0 : 1), 50), 0);
    EXPECT_EQ(emulator::DirectEntryAborts(), c.knows_abort ? 1u : 0u);  // asked, and refused
    EXPECT_EQ(emulator::DirectEntryWithdrawn(), 0u);
    EXPECT_EQ(drive::IsRequestOutstanding(&block), 1);
    const uint32_t sent = emulator::DirectEntryRequests();
    EXPECT_EQ(drive::SendDriveCommand(&block, TestUnitReady(0), 50), 0);
    EXPECT_EQ(emulator::DirectEntryRequests(), sent) << "sent while the block was the transport's";
    EXPECT_EQ(drive::IsRequestOutstanding(&block), 1);
    // Let the test's own request end, so that the next case starts from a free block.
    target.ReleaseStalls();
    if (c.knows_abort) {
      ASSERT_TRUE(emulator::DrainDirectEntry(5000));
      EXPECT_EQ(drive::SendDriveCommand(&block, TestUnitReady(0), 5000), 1);
    }
    EXPECT_TRUE(emulator::UninstallDirectEntry());
  }
}

TEST_F(CommandsTest, AnOutstandingBlockIsReclaimedOnlyOnceItsRequestEnded) {
  drive::InstallCommandEventServices(&kHoldingEvents);
  emulator::DriveConfig config;
  config.medium_present = true;
  emulator::EmulatedDrive& target = Install(config, emulator::Completion::Later);
  target.AddFault({{0x00}, 1, 1, emulator::Fault::Action::StallFor, 0, 0, 0, 400});
  g_holding = &target;

  static SRB_ExecSCSICmd block;
  drive::DriveRequest test_unit_ready{};
  test_unit_ready.flags = transport::SRB_EVENT_NOTIFY;
  test_unit_ready.cdb_length = 6;
  EXPECT_EQ(drive::SendDriveCommand(&block, test_unit_ready, 50), 0);
  EXPECT_EQ(drive::IsRequestOutstanding(&block), 1);
  EXPECT_EQ(drive::SendDriveCommand(&block, test_unit_ready, 50), 0);
  ASSERT_TRUE(emulator::DrainDirectEntry(5000));
  // The late completion wrote its result into the block it still owned.
  EXPECT_EQ(block.SRB_Status, transport::SS_COMP);
  EXPECT_EQ(drive::IsRequestOutstanding(&block), 1);
  EXPECT_EQ(drive::SendDriveCommand(&block, test_unit_ready, 5000), 1);
  EXPECT_EQ(drive::IsRequestOutstanding(&block), 0);
  EXPECT_EQ(target.TraceSize(), 2u);
}

// ---- Reading the event status -------------------------------------------------------------

TEST_F(CommandsTest, MediumPresentOrBusyFollowsClassAndStatus) {
  struct Case {
    bool succeeds;
    uint8_t event_class, status;
    int expected;
  };
  // clang-format off
  const Case cases[] = {
      // succeeds, event class, status: expected
      {false, 4,    2, 1},  // a failed command counts as busy
      {true,  4,    2, 1}, {true, 4, 3, 0}, {true, 4, 0, 0}, {true, 4, 1, 0},
      {true,  0x84, 2, 0},  // NEA set
      {true,  6,    3, 1}, {true, 6, 0, 0}, {true, 6, 1, 0}, {true, 6, 2, 0},
      {true,  0x86, 3, 0}, {true, 0, 2, 0}, {true, 2, 3, 0},
  };
  // clang-format on
  static Case current;
  transport::SendASPI32Command = [](void* b) -> uint32_t {
    auto* srb = static_cast<SRB_ExecSCSICmd*>(b);
    srb->SRB_BufPointer[2] = current.event_class;
    srb->SRB_BufPointer[5] = current.status;
    return srb->SRB_Status = current.succeeds ? transport::SS_COMP : transport::SS_ERR;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.succeeds << " class " << int(c.event_class) << " status " << int(c.status));
    current = c;
    EXPECT_EQ(drive::IsMediumPresentOrBusy(), c.expected);
  }
}

}  // namespace
