#pragma once

namespace app {

// True when the argument text was exactly "/au": the unattended run.
extern bool AutoMode;

// True when the argument text of a Windows command line (program name first) is exactly
// "/au". The run ends with AutoMode cleared; what the run was is asked of this.
bool UnattendedCommandLine(const char* command_line);

// Sets AutoMode from a Windows command line (program name first).
void ParseRunMode(const char* command_line);

}  // namespace app
