// The preparation: from start-up to the state in which a flash can begin, once per run,
// on a thread of its own.
#pragma once

#include <cstdint>

namespace app {

// How long an unattended run waits, after ejecting, for the drive to report neither a
// medium nor busy. A drive whose event-status command keeps failing reports "busy" for
// ever; past this bound the run ends without flashing.
constexpr uint32_t kMediumWaitLimitMs = 30000;

// The preparation thread's body (StartWorkerThread, kind 0). Every giving-up path ends the
// dialog and returns; an unattended run hands over to the flash, an interactive one to the
// user. Nobody waits for it.
void PreparationThread(void* param);

// Whether the first drive may be updated: a drive was found, and its revision is one the
// carried image fits (the comparison does not give "unsuitable") or one the revision
// pattern accepts.
bool FirstDriveEligible();

}  // namespace app
