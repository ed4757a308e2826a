// Turns FlashStage into progress bar positions and status texts, one step per tick.
#pragma once

#include <cstdint>

namespace firmware {

extern int32_t PreviousStage;
extern int32_t ProgressPosition;
extern const int32_t StageThresholds[6];

// reset true: start afresh (returns 0). reset false: one step; 1 once the sequence ended.
int UpdateProgress(bool reset);

}  // namespace firmware
