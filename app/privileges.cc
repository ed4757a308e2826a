// The platform id, the rights test and the restart request, over the installed system
// services. None of them shows anything.
#include "app/privileges.h"
#include "common/platform_id.h"

#include "platform/system.h"

namespace app {

// Preparation thread. An undecidable test has already answered false in the back end.
int IsUserAdmin() { return platform::System().UserIsAdministrator() ? 1 : 0; }

// Main thread, around the restart request only.
int SetShutdownPrivilege(bool enable) {
  return platform::System().AdjustShutdownPrivilege(enable) ? 1 : 0;
}

// Main thread, after the success box. The results of the privilege calls and of the
// request are not examined: a refused restart leaves the dialog open in its finished
// state, and the program never ends itself here; the system ends it when it restarts.
void RestartComputer() {
  if (common::GetPlatformId() == platform::VER_PLATFORM_WIN32_NT) {
    SetShutdownPrivilege(true);
    platform::System().RequestRestart();
    SetShutdownPrivilege(false);
    return;
  }
  platform::System().RequestRestart();
}

}  // namespace app
