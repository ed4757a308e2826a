#include "programs/linux/elevated_run.h"

#include <cstdio>
#include <string>

#include "platform/kernel.h"
#include "platform/posix/elevation.h"
#include "platform/posix/rights_posix.h"

namespace launcher {

bool RanWithTheRightsAsked(int* exit_status) {
  if (platform::MaySendVendorCommands()) return false;
  // This very file, as the kernel knows it: what the polkit action names, whatever the
  // caller's PATH or argv[0] say.
  const std::string program = platform::RunningExecutablePath();
  const platform::Elevation elevation =
      platform::RunThroughPkexec(ODFLASH_PKEXEC, program, {"--ui=qt"});
  switch (elevation.result) {
    case platform::ElevationResult::Ran: *exit_status = elevation.exit_status; return true;
    case platform::ElevationResult::Refused:
      std::fprintf(stderr, "odflash: the authorisation to run with the rights was refused\n");
      return false;
    case platform::ElevationResult::Unavailable:
      std::fprintf(stderr, "odflash: the rights cannot be asked for: %s is not installed\n",
                   ODFLASH_PKEXEC);
      return false;
  }
  return false;
}

}  // namespace launcher
