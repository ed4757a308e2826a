// The command layer's record of a failed command: how the transport's answer and the sense
// data are read, and which failures are kept. A fake send entry answers each request at
// once with the results a case gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drive/command_record.h"
#include "drive/commands.h"
#include "platform/dialog_host.h"
#include "platform/kernel.h"
#include "tests/support/scripted_dialog_host.h"
#include "transport/aspi.h"

namespace {

using drive::CommandEnd;
using drive::Delivery;
using transport::SRB_ExecSCSICmd;
using transport::SS_ABORTED;
using transport::SS_COMP;
using transport::SS_ERR;
using transport::SS_NO_DEVICE;

struct Answer {
  uint8_t srb_status, ha_status, target_status;
  std::vector<uint8_t> sense;
};
Answer g_answer;

uint32_t AnswerAtOnce(void* request) {
  auto* block = static_cast<SRB_ExecSCSICmd*>(request);
  block->SRB_Status = g_answer.srb_status;
  block->SRB_HaStat = g_answer.ha_status;
  block->SRB_TargStat = g_answer.target_status;
  if (!g_answer.sense.empty()) {
    std::memcpy(block->SenseArea, g_answer.sense.data(),
                std::min(g_answer.sense.size(), sizeof(block->SenseArea)));
  }
  return block->SRB_Status;
}

std::vector<uint8_t> FixedSense(uint8_t code, uint8_t key, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> sense(18, 0);
  sense[0] = code;
  sense[2] = key;
  sense[7] = 10;
  sense[12] = asc;
  sense[13] = ascq;
  return sense;
}

struct SenseCase {
  const char* name;
  Answer answer;
  int result;
  CommandEnd end;
  bool has_sense;
  uint8_t key, asc, ascq;
  const char* answer_part;
  drive::Delivery delivery = drive::Delivery::Answered;  // whether it reached the drive
};

void PrintTo(const SenseCase& c, std::ostream* out) { *out << c.name; }

// clang-format off
const SenseCase kSenseCases[] = {
    // name, the transport's answer (SRB, host adapter and target status, sense bytes),
    //   result, end, has sense, key, asc, ascq, a part of the answer's text[, delivery]
    {"Completed", {SS_COMP, 0, 0, {}},
     1, CommandEnd::Completed, false, 0, 0x00, 0, "SRB_Status 0x01 (completed)"},
    {"FixedFormat", {SS_ERR, 0, 2, FixedSense(0xF0, 0x05, 0x24, 0x00)},
     0, CommandEnd::Failed, true, 5, 0x24, 0,
     "sense 5/24/00 (ILLEGAL REQUEST: invalid field in CDB)"},
    {"DeferredFixedFormat", {SS_ERR, 0, 2, FixedSense(0x71, 0x03, 0x11, 0x05)},
     0, CommandEnd::Failed, true, 3, 0x11, 5, "sense 3/11/05 (MEDIUM ERROR)"},
    {"DescriptorFormat", {SS_ERR, 0, 2, {0x72, 0x06, 0x29, 0x01, 0, 0, 0, 0}},
     0, CommandEnd::Failed, true, 6, 0x29, 1, "sense 6/29/01 (UNIT ATTENTION)"},
    // A CHECK CONDITION whose sense area holds no known format tells no sense.
    {"CheckConditionWithoutSense", {SS_ERR, 0, 2, {}},
     0, CommandEnd::Failed, false, 0, 0x00, 0, "target status 0x02 (CHECK CONDITION)"},
    // Sense bytes without CHECK CONDITION are left over, not the drive's answer.
    {"SenseWithoutCheckCondition", {SS_ERR, 0, 8, FixedSense(0x70, 4, 0x44, 0)},
     0, CommandEnd::Failed, false, 0, 0x00, 0, "target status 0x08 (BUSY)"},
    // The block's target status is the simulator's filler, not the drive's.
    {"PassThroughFailed", {SS_ABORTED, transport::HASTAT_TIMEOUT, 8, {}},
     0, CommandEnd::Failed, false, 0, 0x00, 0,
     "SRB_Status 0x02 (aborted), host adapter status 0x09: the request did not reach the drive "
     "(the device is gone or stopped answering)",
     Delivery::NotDelivered},
    // The kernel's target layer answers for a command its drive holds past the layer's own
    // timer.
    {"LayerInFrontAnswersForTheDrive", {SS_ERR, 0, 2, FixedSense(0x70, 0x02, 0x08, 0x00)},
     0, CommandEnd::Failed, true, 2, 0x08, 0,
     "sense 2/08/00 (NOT READY: logical unit communication failure): made by the layer in "
     "front of the drive, which had no answer from it",
     Delivery::NoAnswer},
    {"NoDevice", {SS_NO_DEVICE, 0, 0, {}},
     0, CommandEnd::Failed, false, 0, 0x00, 0, "no device at this address",
     Delivery::NotDelivered},
    // A host adapter that reports trouble of its own (the selection timed out) got no
    // status from the drive.
    {"SelectionTimeout", {SS_ERR, 0x11, 0, {}},
     0, CommandEnd::Failed, false, 0, 0x00, 0, "SRB_Status 0x04 (error), host adapter status 0x11",
     Delivery::NotDelivered},
};
// clang-format on

class CommandRecordTest : public ::testing::TestWithParam<SenseCase> {
 protected:
  void SetUp() override {
    platform::InstallDialogHost(&host_);
    transport::SendASPI32Command = &AnswerAtOnce;
  }
  void TearDown() override { transport::SendASPI32Command = nullptr; }
  test_support::ScriptedDialogHost host_;
};

TEST_P(CommandRecordTest, ReadsTheAnswerAndTheSense) {
  const SenseCase& c = GetParam();
  g_answer = c.answer;
  EXPECT_EQ(drive::SendImageChecksum(0x1234), c.result);
  drive::CommandRecord record;
  ASSERT_TRUE(drive::LastCommand(&record));
  EXPECT_EQ(drive::DeliveryOf(record), c.delivery);
  ASSERT_EQ(drive::LastFailedCommand(&record), c.end != CommandEnd::Completed);
  if (c.end == CommandEnd::Completed) return;
  EXPECT_EQ(record.end, c.end);
  EXPECT_EQ(drive::CdbText(record), "CC 04 12 34 00 00 00 00 00 00 00 00");
  EXPECT_EQ(record.has_sense, c.has_sense);
  EXPECT_EQ(record.sense_key, c.key);
  EXPECT_EQ(record.asc, c.asc);
  EXPECT_EQ(record.ascq, c.ascq);
  EXPECT_NE(drive::AnswerText(record).find(c.answer_part), std::string::npos)
      << drive::AnswerText(record);
  // A target status is told only where one came back.
  EXPECT_EQ(drive::AnswerText(record).find("target status") != std::string::npos,
            drive::HasTargetStatus(record))
      << drive::AnswerText(record);
  EXPECT_EQ(drive::HasTargetStatus(record), c.delivery != drive::Delivery::NotDelivered);
}

INSTANTIATE_TEST_SUITE_P(Answers, CommandRecordTest, ::testing::ValuesIn(kSenseCases),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

platform::EventHandle NoEvent() { return nullptr; }

TEST(CommandRecordNotSentTest, SaysWhyACommandNeverReachedTheTransport) {
  test_support::ScriptedDialogHost host;
  platform::InstallDialogHost(&host);
  drive::CommandRecord record;

  transport::SendASPI32Command = nullptr;
  EXPECT_EQ(drive::SetDownloadMode(1), 0);
  ASSERT_TRUE(drive::LastFailedCommand(&record));
  EXPECT_EQ(record.end, CommandEnd::NotSent);
  EXPECT_EQ(record.not_sent_reason, drive::NotSentReason::NoTransport);
  EXPECT_EQ(drive::DeliveryOf(record), drive::Delivery::NotDelivered);

  transport::SendASPI32Command = &AnswerAtOnce;
  static const drive::CommandEventServices no_events = {&NoEvent, &platform::WaitForEvent};
  drive::InstallCommandEventServices(&no_events);
  EXPECT_EQ(drive::EjectMedium(), 0);
  ASSERT_TRUE(drive::LastFailedCommand(&record));
  EXPECT_EQ(record.not_sent_reason, drive::NotSentReason::EventFailed);
  EXPECT_STREQ(drive::CommandName(record.cdb, record.cdb_length), "START STOP UNIT");
  drive::InstallCommandEventServices(nullptr);

  // A later success leaves the failure in place; only a clear removes it.
  g_answer = {transport::SS_COMP, 0, 0, {}};
  EXPECT_EQ(drive::GetEventStatus(), 1);
  ASSERT_TRUE(drive::LastFailedCommand(&record));
  EXPECT_STREQ(drive::CommandName(record.cdb, record.cdb_length), "START STOP UNIT");
  drive::ClearLastFailedCommand();
  EXPECT_FALSE(drive::LastFailedCommand(&record));
  transport::SendASPI32Command = nullptr;
}

}  // namespace
