// What the Windows words of message 14 mean on Linux, for the box, standard error and the
// report; and the device node each drive letter stands for.
#pragma once

#include <string>
#include <vector>

#include "app/run_outcome.h"

namespace launcher {

// The real machine: the rights the kernel wants, or why no drive could be reached (no
// /dev/sr* at all, a node this user may not open and the system's reason, or drives that
// did not answer). Preparation thread.
std::vector<std::string> LinuxRefusalHints(app::RefusalCause cause);
// The emulated machine: which of its settings led there.
std::vector<std::string> EmulatedRefusalHints(app::RefusalCause cause);

// "/dev/sr0" for C:, as the SG_IO back end maps letters; "" for a letter without a drive.
std::string DeviceNodeOfLetter(char letter);
// Under --emulate: "emulated".
std::string EmulatedNodeOfLetter(char letter);

}  // namespace launcher
