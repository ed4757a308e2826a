// The Linux back end of the flash safety, with the places it reads and asks made
// replaceable for tests: how the inhibitor is taken (logind on the system bus), where the
// power supplies are listed, where named locks live, and where notices for the user go.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/flash_safety.h"

namespace platform {

struct PosixFlashSafetyConfig {
  // Returns the inhibitor's descriptor (owned by the caller), or -1 when none was granted.
  std::function<int()> take_inhibitor;
  std::string power_supply_root = "/sys/class/power_supply";
  // Named locks: empty for $XDG_RUNTIME_DIR, or /tmp without it.
  std::string lock_directory;
  // One line for the user; standard error when empty.
  std::function<void(const std::string&)> notice;
};

// The back end also refuses SIGTSTP from HoldMachineAwake to ReleaseMachine, with a line
// on standard error, unless a front end already catches it (or it was ignored).

// The config of the installed back end: logind on the system bus, the kernel's sysfs.
PosixFlashSafetyConfig SystemFlashSafetyConfig();

std::unique_ptr<FlashSafety> NewPosixFlashSafety(PosixFlashSafetyConfig config);

// The power state as the kernel lists its supplies under `root` (one directory per supply,
// each with a `type` file). On battery when a system battery is present and no mains or
// USB supply is online; the charge is the mean capacity of the system batteries. No
// battery, or nothing readable, is mains.
PowerState ReadPowerSupplies(const std::string& root);

}  // namespace platform
