// --elevate, the desktop menu's way in: a plain user gets asked for the rights through
// pkexec, and the Qt dialog runs in the process pkexec starts.
#pragma once

namespace launcher {

// True when the run with the rights has happened in another process, with its exit status
// in `exit_status`: this one has nothing left to do. False when this process runs the
// dialog itself: it has the rights already, or they were refused or could not be asked
// for (said on standard error), in which case the dialog shows the rights refusal.
// Main thread, before any other thread is started.
bool RanWithTheRightsAsked(int* exit_status);

}  // namespace launcher
