/*
 * Looks only at environment variables, so a named display may still refuse to open.
 */
#include "platform/posix/display_probe.h"

#include <cstdlib>

namespace platform {

bool DisplayNamed() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // Set but empty, as in DISPLAY=, counts as unset.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace platform
