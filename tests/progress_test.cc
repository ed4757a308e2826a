// The progress model, driven step by step with a scripted FlashStage. No timer and no
// flash thread take part: each call of Step stands for one timer tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/controls.h"
#include "common/dialog_outputs.h"
#include "common/texts.h"
#include "firmware/flash_sequence.h"
#include "firmware/progress.h"
#include "platform/dialog_host.h"
#include "tests/support/recording_dialog_host.h"

namespace {

using firmware::FlashStage;
using firmware::UpdateProgress;

// What one step did: its result, the bar position it sent and the status text it wrote
// (empty when it wrote none).
struct StepOutcome {
  int result;
  int position;
  std::string status;
};

// The percentage text as the dialog shows it: fixed CP932 bytes around the number.
std::string PercentageText(int number) {
  return std::string(
             "\x83\x74\x83\x40\x81\x5B\x83\x80\x83\x45\x83\x46\x83\x41\x82\xF0\x83\x41\x83\x62"
             "\x83\x76\x83\x66\x81\x5B\x83\x67\x82\xB5\x82\xC4\x82\xA2\x82\xDC\x82\xB7...") +
         "\x81\x40\x81\x40 " + std::to_string(number) + " \x81\x93\x81\x40\x8A\xAE\x97\xB9";
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::MessageTable = common::EnglishMessages;
    common::MainDialog = reinterpret_cast<platform::DialogHandle>(&dialog_token_);
    platform::InstallDialogHost(&host_);
  }
  void TearDown() override {
    platform::InstallDialogHost(nullptr);
    common::MainDialog = nullptr;
  }

  void Reset() {
    const size_t sent = Positions().size();
    EXPECT_EQ(UpdateProgress(true), 0);
    EXPECT_EQ(FlashStage.load(), 0);
    // The reset leaves the bar alone; the first step moves it.
    EXPECT_EQ(Positions().size(), sent);
  }

  StepOutcome Step(int32_t stage) {
    FlashStage.store(stage);
    const size_t texts = Statuses().size();
    const size_t sent = Positions().size();
    StepOutcome out{UpdateProgress(false), -1, ""};
    // Every step sends the bar position, to the progress bar of the main dialog.
    const std::vector<test_support::HostCall> positions = Positions();
    EXPECT_EQ(positions.size(), sent + 1);
    if (positions.size() == sent + 1) {
      const test_support::HostCall& p = positions.back();
      EXPECT_EQ(p.dialog, common::MainDialog);
      EXPECT_EQ(p.id, common::IDC_PROGRESS);
      out.position = p.value;
      EXPECT_EQ(p.value, firmware::ProgressPosition);
    }
    const std::vector<std::string> statuses = Statuses();
    EXPECT_LE(statuses.size(), texts + 1) << "one step writes at most one text";
    if (statuses.size() > texts) out.status = statuses.back();
    return out;
  }

  // The status texts and bar positions the model wrote into the dialog.
  std::vector<std::string> Statuses() const { return host_.Texts(common::IDC_STATUS); }
  std::vector<test_support::HostCall> Positions() const {
    return host_.CallsOf("SetProgressPosition");
  }

  test_support::RecordingDialogHost host_;
  int dialog_token_ = 0;
};

// One row per stage, for a flash whose every stage lasts long enough to reach its cap.
struct CourseRow {
  int32_t stage;
  int first_position;
  const char* first_text;
  int first_number;  // -1: no numbers in this stage
  int last_number;
  int stop_position;
  int increment_steps;
};

constexpr CourseRow kCourse[] = {
    {0, 35, "Start Flashing", -1, -1, 105, 2},   {1, 100, "Flashing...", 1, 4, 520, 14},
    {2, 500, "Flashing...", 5, 9, 1010, 17},     {3, 1000, "Flashing...", 10, 49, 5020, 134},
    {4, 5000, "Flashing...", 50, 89, 9020, 134}, {5, 9000, "Flashing...", 90, 98, 9900, 30},
};

TEST_F(ProgressTest, CourseOfAFlashFollowsTheStageTable) {
  Reset();
  for (const CourseRow& row : kCourse) {
    SCOPED_TRACE("stage " + std::to_string(row.stage));
    StepOutcome first = Step(row.stage);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.position, row.first_position);
    EXPECT_EQ(first.status, row.first_text);

    int position = first.position;
    std::vector<int> numbers;
    for (int i = 0; i < row.increment_steps; ++i) {
      StepOutcome s = Step(row.stage);
      EXPECT_EQ(s.result, 0);
      if (row.stage == 0) {
        EXPECT_EQ(s.status, "") << "stage 0 shows no number";
        EXPECT_EQ(s.position, position + 35);
      } else {
        // The number is the position before the increment, in hundredths.
        EXPECT_EQ(s.status, PercentageText(position / 100));
        numbers.push_back(position / 100);
        EXPECT_EQ(s.position, position + 30);
      }
      position = s.position;
    }
    if (row.stage != 0) {
      ASSERT_FALSE(numbers.empty());
      EXPECT_EQ(numbers.front(), row.first_number);
      EXPECT_EQ(numbers.back(), row.last_number);
    }
    EXPECT_EQ(position, row.stop_position);

    // At the cap the bar and the last text stay until the stage changes.
    for (int i = 0; i < 3; ++i) {
      StepOutcome idle = Step(row.stage);
      EXPECT_EQ(idle.result, 0);
      EXPECT_EQ(idle.position, row.stop_position);
      EXPECT_EQ(idle.status, "");
    }
  }
  StepOutcome done = Step(6);
  EXPECT_EQ(done.result, 1);
  EXPECT_EQ(done.position, 10000);
  EXPECT_EQ(done.status, "Flashing Completed");
}

TEST_F(ProgressTest, FirstStepInALaterStageStartsThereWithoutTheStartMessage) {
  for (int32_t stage = 1; stage <= 5; ++stage) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    Reset();
    host_.Clear();
    StepOutcome s = Step(stage);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.position, firmware::StageThresholds[stage - 1]);
    EXPECT_EQ(s.status, "Flashing...");
    EXPECT_EQ(Statuses(), std::vector<std::string>{"Flashing..."});
  }
}

TEST_F(ProgressTest, SkippedStageShowsNothingOfIt) {
  Reset();
  Step(0);
  Step(1);
  Step(1);
  StepOutcome s = Step(3);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.position, 1000);
  EXPECT_EQ(s.status, "Flashing...");
  // The next step counts within stage 3 at once.
  EXPECT_EQ(Step(3).status, PercentageText(10));
}

TEST_F(ProgressTest, FailureBeforeTheFirstTickLeavesTheBarAtZero) {
  Reset();
  StepOutcome s = Step(-1);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.position, 0);
  EXPECT_EQ(s.status, "Update Failed");
  EXPECT_EQ(Statuses(), std::vector<std::string>{"Update Failed"});
}

TEST_F(ProgressTest, FailureInStageThreeKeepsTheBarWhereItWas) {
  Reset();
  Step(0);
  Step(1);
  Step(2);
  StepOutcome last{};
  for (int i = 0; i < 50; ++i) last = Step(3);
  EXPECT_EQ(last.position, 2470);
  EXPECT_EQ(Statuses().back(), PercentageText(24));

  StepOutcome failed = Step(-4);
  EXPECT_EQ(failed.result, 1);
  EXPECT_EQ(failed.position, 2470);
  EXPECT_EQ(failed.status, "Update Failed");
}

TEST_F(ProgressTest, SuccessAfterAOneTickFinalStageFillsTheBar) {
  Reset();
  Step(0);
  Step(4);
  EXPECT_EQ(Step(5).position, 9000);
  StepOutcome s = Step(6);
  EXPECT_EQ(s.result, 1);
  EXPECT_EQ(s.position, 10000);
  EXPECT_EQ(s.status, "Flashing Completed");
}

TEST_F(ProgressTest, SecondStartShowsTheStartMessageAgain) {
  for (int32_t final_stage : {6, -3}) {
    SCOPED_TRACE("first flash ended with " + std::to_string(final_stage));
    Reset();
    Step(0);
    Step(2);
    EXPECT_EQ(Step(final_stage).result, 1);

    FlashStage.store(final_stage);  // what the finished thread left behind
    Reset();
    StepOutcome s = Step(0);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.position, 35);
    EXPECT_EQ(s.status, "Start Flashing");
  }
}

TEST_F(ProgressTest, JapaneseRunShowsTheJapaneseMessages) {
  common::MessageTable = common::JapaneseMessages;
  Reset();
  EXPECT_EQ(Step(0).status, common::JapaneseMessages[0]);
  EXPECT_EQ(Step(1).status, common::JapaneseMessages[1]);
  // The percentage text is the same in both languages.
  EXPECT_EQ(Step(1).status, PercentageText(1));
  EXPECT_EQ(Step(-2).status, common::JapaneseMessages[3]);
  Reset();
  EXPECT_EQ(Step(6).status, common::JapaneseMessages[2]);
}

}  // namespace
