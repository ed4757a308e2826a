// The Windows program's exit codes under --exit-codes: what happened, in the codes that
// Windows deployment tools already read (success, success with a restart left to them,
// and installation failures). Without the option the program keeps exit code 0 in every
// case. Main thread, after the run.
#pragma once

#include "app/run_outcome.h"

namespace launcher {

enum WindowsExitCode : int {
  kExitSuccess = 0,                // flashed, and the program asked for the restart itself
  kExitBadOption = 87,             // a launcher option was malformed or unknown
  kExitNothingWritten = 1602,      // no target drive, declined, cancelled, asked to end
  kExitFlashFailed = 1603,         // a flash was started and failed
  kExitRefused = 1625,             // the program would not flash this machine as it is
  kExitRestartRecommended = 3010,  // flashed; the new firmware runs after a restart
};

// The code for the run that has ended. A flash that succeeded without the program's own
// restart request (an unattended run, where the interactive one would have offered it)
// leaves the restart to the caller. A run that reached no end at all counts as failed.
int WindowsExitCodeFor(const app::RunSummary& run);

}  // namespace launcher
