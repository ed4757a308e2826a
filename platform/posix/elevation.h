// Started from a desktop menu as a plain user, the program asks the system's authorisation
// service for the rights instead of showing the refusal at once. pkexec runs the program
// again as root with an environment of its own making (the display and the language, as
// the program's polkit action allows, and nothing the caller chose), so nothing of the
// caller's environment but what pkexec keeps reaches the privileged run.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class ElevationResult {
  Ran,          // the program ran with the rights; its exit status is in `exit_status`
  Refused,      // the authorisation was refused or its dialog dismissed
  Unavailable,  // pkexec is not installed or could not be started
};

struct Elevation {
  ElevationResult result = ElevationResult::Unavailable;
  int exit_status = 0;
};

// Runs `pkexec program args...` (both absolute paths; no shell, no search of PATH) and
// waits for it to end: the authorisation dialog and then the whole privileged run. Call it
// before the program has started any thread.
Elevation RunThroughPkexec(const std::string& pkexec, const std::string& program,
                           const std::vector<std::string>& args);

}  // namespace platform
