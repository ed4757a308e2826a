// A sign of life while a drive command takes long: the terminal front end shows it under
// the dialog, so that a stalled drive or a slow commit pass does not look like a hung
// program.
#pragma once

#include <string>

namespace launcher {

// Main thread, before the run: watches every drive command from now on.
void WatchSlowCommands();

// Any thread: "" while no command has been running longer than 2 s, else one line with
// the command, the seconds it has been running and the step of the run it belongs to.
std::string SlowCommandLine();

}  // namespace launcher
