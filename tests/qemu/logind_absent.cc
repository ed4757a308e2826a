// The guest has neither D-Bus nor logind, and a static program cannot take libsystemd: the
// stack guest links these answers in place of platform/posix/logind_posix.cc. Nothing in the
// guest restarts anything.
#include "platform/posix/logind_posix.h"

namespace platform {

bool SystemLogindCanReboot() { return false; }
bool SystemLogindReboot() { return false; }
int SystemLogindInhibitFlash() { return -1; }

}  // namespace platform
