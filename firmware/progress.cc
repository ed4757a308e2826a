// The progress model. It estimates progress by time and by stage, not by bytes: within a
// stage the bar creeps forward by a fixed amount per tick up to the stage's cap, and a new
// stage makes it jump to that stage's start. UI thread only; FlashStage is the one value
// shared with the flash thread.
#include "firmware/progress.h"

#include <cstdio>

#include "common/controls.h"
#include "common/dialog_outputs.h"
#include "common/texts.h"
#include "firmware/flash_sequence.h"
#include "platform/dialog_host.h"

namespace firmware {

// A value that no stage takes, so that the first step after a reset counts as a change.
constexpr int32_t kNoStage = -100;

int32_t PreviousStage = kNoStage;
int32_t ProgressPosition = 0;
const int32_t StageThresholds[6] = {100, 500, 1000, 5000, 9000, 9900};

namespace {

constexpr int32_t kStartIncrement = 35;
constexpr int32_t kStageIncrement = 30;
constexpr int32_t kFullPosition = 10000;
constexpr int32_t kSuccessStage = 6;

constexpr int kMessageStart = 0;
constexpr int kMessageFlashing = 1;
constexpr int kMessageCompleted = 2;
constexpr int kMessageFailed = 3;

void ShowMessage(int slot) { common::SetStatusText(common::Message(slot)); }

void ShowPercentage(int32_t percent) {
  // The text is 55 bytes of the format and the number: room for any 32-bit value.
  char text[96];
  std::snprintf(text, sizeof text, common::kPercentageFormat, static_cast<int>(percent));
  common::SetStatusText(text);
}

}  // namespace

int UpdateProgress(bool reset) {
  if (reset) {
    PreviousStage = kNoStage;
    ProgressPosition = 0;
    FlashStage.store(0);
    return 0;
  }

  // One load per step: the flash thread may move on meanwhile, and every test below must
  // see the same value.
  const int32_t stage = FlashStage.load();
  const bool changed = PreviousStage != stage;
  int result = 0;

  if (stage == 0) {
    if (changed) ShowMessage(kMessageStart);
    if (ProgressPosition < StageThresholds[0]) ProgressPosition += kStartIncrement;
  } else if (stage >= 1 && stage <= 5) {
    if (changed) {
      ShowMessage(kMessageFlashing);
      ProgressPosition = StageThresholds[stage - 1];
    } else if (ProgressPosition < StageThresholds[stage]) {
      ShowPercentage(ProgressPosition / 100);
      ProgressPosition += kStageIncrement;
    }
  } else if (stage == kSuccessStage) {
    if (changed) ShowMessage(kMessageCompleted);
    ProgressPosition = kFullPosition;
    result = 1;
  } else {
    // A failure code: the bar stays where the failed stage left it.
    if (changed) ShowMessage(kMessageFailed);
    result = 1;
  }

  PreviousStage = stage;
  platform::Dialog().SetProgressPosition(common::MainDialog, common::IDC_PROGRESS,
                                         ProgressPosition);
  return result;
}

}  // namespace firmware
