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

namespace {

using firmware::FlashStage;
using firmware::UpdateProgress;

// Records the status texts and bar positions that the model writes into the dialog.
class RecordingHost final : public platform::DialogHost {
 public:
  struct Position {
    platform::DialogHandle dialog;
    int id;
    int position;
  };

  std::vector<std::string> statuses;
  std::vector<Position> positions;

  int RunModal(const platform::DialogTemplate&, platform::DialogProcedure) override { return -1; }
  void SetCaption(platform::DialogHandle, const char*) override {}
  void SetControlText(platform::DialogHandle, int id, const char* text) override {
    if (id == common::IDC_STATUS) statuses.emplace_back(text ? text : "");
  }
  void EnableControl(platform::DialogHandle, int, bool) override {}
  void ShowControl(platform::DialogHandle, int, bool) override {}
  void AppendListEntry(platform::DialogHandle, int, const char*) override {}
  void SetListSelection(platform::DialogHandle, int, int) override {}
  int ListSelection(platform::DialogHandle, int) override { return -1; }
  void SetProgressRange(platform::DialogHandle, int, int, int) override {}
  void SetProgressPosition(platform::DialogHandle dialog, int id, int position) override {
    positions.push_back({dialog, id, position});
  }
  void ArmTimer(platform::DialogHandle, int, uint32_t) override {}
  void StopTimer(platform::DialogHandle, int) override {}
  void FinishDialog(platform::DialogHandle, int) override {}
  void SendCommandAndWait(platform::DialogHandle, int, int) override {}
  int ShowMessageBox(const char*, const char*, uint32_t) override { return platform::IDOK; }
  void Beep(uint32_t) override {}
};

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
    const size_t sent = host_.positions.size();
    EXPECT_EQ(UpdateProgress(true), 0);
    EXPECT_EQ(FlashStage.load(), 0);
    // The reset leaves the bar alone; the first step moves it.
    EXPECT_EQ(host_.positions.size(), sent);
  }

  StepOutcome Step(int32_t stage) {
    FlashStage.store(stage);
    const size_t texts = host_.statuses.size();
    const size_t sent = host_.positions.size();
    StepOutcome out{UpdateProgress(false), -1, ""};
    // Every step sends the bar position, to the progress bar of the main dialog.
    EXPECT_EQ(host_.positions.size(), sent + 1);
    if (host_.positions.size() == sent + 1) {
      const RecordingHost::Position& p = host_.positions.back();
      EXPECT_EQ(p.dialog, common::MainDialog);
      EXPECT_EQ(p.id, common::IDC_PROGRESS);
      out.position = p.position;
      EXPECT_EQ(p.position, firmware::ProgressPosition);
    }
    EXPECT_LE(host_.statuses.size(), texts + 1) << "one step writes at most one text";
    if (host_.statuses.size() > texts) out.status = host_.statuses.back();
    return out;
  }

  RecordingHost host_;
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
    {0, 35, "Start Flashing", -1, -1, 105, 2},
    {1, 100, "Flashing...", 1, 4, 520, 14},
    {2, 500, "Flashing...", 5, 9, 1010, 17},
    {3, 1000, "Flashing...", 10, 49, 5020, 134},
    {4, 5000, "Flashing...", 50, 89, 9020, 134},
    {5, 9000, "Flashing...", 90, 98, 9900, 30},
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
    host_.statuses.clear();
    StepOutcome s = Step(stage);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.position, firmware::StageThresholds[stage - 1]);
    EXPECT_EQ(s.status, "Flashing...");
    EXPECT_EQ(host_.statuses, std::vector<std::string>{"Flashing..."});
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
  EXPECT_EQ(host_.statuses, std::vector<std::string>{"Update Failed"});
}

TEST_F(ProgressTest, FailureInStageThreeKeepsTheBarWhereItWas) {
  Reset();
  Step(0);
  Step(1);
  Step(2);
  StepOutcome last{};
  for (int i = 0; i < 50; ++i) last = Step(3);
  EXPECT_EQ(last.position, 2470);
  EXPECT_EQ(host_.statuses.back(), PercentageText(24));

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
