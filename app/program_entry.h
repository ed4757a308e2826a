// The portable program entry, called on the main thread by each platform's own entry (the
// Linux launcher, WinMain) once it has installed its services and dialog host.
#pragma once

namespace app {

// Sets the run mode from the process command line, starts the revision pattern, chooses
// the language and runs the main dialog modally until it ends. Returns the process exit
// code, which is 0 whatever became of the update.
int RunProgram();

}  // namespace app
