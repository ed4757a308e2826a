// The one line on standard error that names how a run ended without a flash, for the
// person or script that started it: an unattended run has no box that stays, and a box's
// words are gone with the dialog. Main thread, once the run has ended.
#pragma once

#include <string>

#include "app/run_outcome.h"

namespace launcher {

// "no target drive was found; nothing was written" and the like, with the figures that
// explain it (the revisions, the drive count, the battery's charge and the charge a flash
// needs). Empty for the ends that have words of their own elsewhere: a flash that
// succeeded (the dialog's status) or failed (its diagnostics).
std::string OutcomeLine(const app::RunSummary& run);

}  // namespace launcher
