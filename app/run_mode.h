#pragma once

namespace app {

// True when the argument text was exactly "/au": the unattended run.
extern bool AutoMode;

// Sets AutoMode from a Windows command line (program name first).
void ParseRunMode(const char* command_line);

}  // namespace app
