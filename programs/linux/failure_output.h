// What the Linux program says while a run goes on: every drive command with --verbose, and
// the diagnostics of a failed flash on standard error the moment it ends, with a box of
// their own for a front end that has nowhere else to show them.
#pragma once

#include <string>
#include <vector>

namespace launcher {

// Main thread, before the run. `offer_details_box`: after a failed interactive flash, show
// the diagnostics in a box too (the Qt dialog); an unattended run never gets one, since
// nobody is there to close it. `on_standard_error`: false when the terminal front end
// keeps them under its dialog on the very screen standard error writes to, where a
// redraw would cut into them.
void ReportFailuresAsTheyHappen(bool offer_details_box, bool on_standard_error = true);

// Dialog thread: the diagnostics of the failed flash that has ended, under a line that
// says it failed, for the terminal front end to keep under its dialog; none before.
std::vector<std::string> FailureScreenLines();
// Main thread, before the run: one line per drive command on standard error.
void PrintEveryCommand();

// The caption of the details box.
extern const char* const kDetailsCaption;

}  // namespace launcher
